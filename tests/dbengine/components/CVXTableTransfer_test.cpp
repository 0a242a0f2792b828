// The table component's transfers: import from and export to a dataset of
// the platform framework (a CSV-backed one here), the six batch-move modes,
// restructuring with a renamed column, and the SQL export: its exact texts,
// names and values that try to break out of their quotes, the script run
// through the sqlite3 command line, and the file written atomically.
#include "dbengine/components/CVXTableTransfer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "dbengine/components/CVXTableCopy.h"
#include "platform/rtl/Classes.h"
#include "tests/common/Command.h"
#include "tests/dbengine/components/MaintenanceSupport.h"
#include "tests/platform/data/TestDataSet.h"

namespace {

using namespace dbengine;
using namespace maintenancetest;
namespace fs = std::filesystem;
using data::testing::TColumn;

constexpr char16_t kTransferPassword[] = u"Sesame-7";

// --- A dataset of the platform framework over CSV text ----------------------------------

// Rows of a CSV text (first line the column names; quoted values may hold
// commas, quotes doubled and line breaks; an empty value is NULL) typed by
// Columns. Locate searches the rows in order. Columns can be changed while
// closed, which is how an export creates it.
class TCsvDataSet : public data::testing::TTestDataSet {
public:
    // The base gets an empty column list, so the layout comes from Columns alone, through the
    // InternalInitFieldDefs and InternalInitRecord overrides below.
    explicit TCsvDataSet(std::vector<TColumn> Columns) : TTestDataSet({}), Columns(std::move(Columns)) {}

    // Parsing, formatting and new records go by position in this list, so a row's Values must hold
    // at least as many entries as there are columns here. Set it before rows are loaded or
    // written.
    std::vector<TColumn> Columns;

    // Record 0, the header, is skipped without being compared with Columns; values are matched by
    // position. A record shorter than Columns is filled up with empty texts, which Parse turns
    // into NULL, and surplus values are ignored.
    void LoadCsv(const std::string& Text) {
        const std::vector<std::vector<std::string>> records = ParseCsv(Text);
        for (std::size_t r = 1; r < records.size(); ++r) {
            std::vector<data::TVariant> values;
            for (std::size_t c = 0; c < Columns.size(); ++c)
                values.push_back(Parse(Columns[c].Type, c < records[r].size() ? records[r][c] : std::string()));
            AddRow(std::move(values));
        }
    }
    // Writes the header names bare, so they must hold no comma, quote or line break, and ends the
    // header and the rows with CR LF whatever the break in the loaded text was. The rows come in
    // stored order, which lets a test compare the result with a file byte for byte.
    std::string SaveCsv() const {
        std::string out;
        for (std::size_t c = 0; c < Columns.size(); ++c) out += (c ? "," : "") + rtl::U8(Columns[c].Name);
        out += "\r\n";
        for (const data::testing::TRow& row : Rows) {
            for (std::size_t c = 0; c < Columns.size(); ++c)
                out += (c ? "," : "") + Format(Columns[c].Type, row.Values[c]);
            out += "\r\n";
        }
        return out;
    }

    bool Locate(std::u16string_view KeyFields, const std::vector<data::TVariant>& KeyValues,
                data::TLocateOptions) override {
        // KeyValues is paired with this field list by position and must be at least as long. The
        // search moves the cursor: it stays on the first match, or at Eof when nothing matches.
        // The locate options have no effect.
        const std::vector<data::TField*> fields = GetFieldList(KeyFields);
        for (First(); !Eof(); Next()) {
            bool same = true;
            // A pair matches when the variants are equal or, with neither of them NULL, when their
            // texts are equal, so an integer 2 also finds a string "2". One pair that fails both
            // tests rules the record out.
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (!(fields[i]->Value() == KeyValues[i]) &&
                    !(!fields[i]->IsNull() && !KeyValues[i].IsNull() &&
                      fields[i]->AsString() == KeyValues[i].AsString()))
                    same = false;
            if (same) return true;
        }
        return false;
    }

protected:
    // Built anew from Columns each time, so a layout changed while closed takes effect at the next
    // initialization; without the Clear the old definitions would remain beside the new ones.
    void InternalInitFieldDefs() override {
        FieldDefs().Clear();
        for (const TColumn& c : Columns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
    }
    // New records go to the end, in the order they come.
    void InternalPost() override {
        // Set before the base posts, because the base places the record by this flag. An edited
        // record keeps the flag it has and so its place. SaveCsv relies on this order when an
        // export is compared with its source.
        if (State() == data::dsInsert) Buf(ActiveBuffer())->Flag = data::bfEOF;
        TTestDataSet::InternalPost();
    }
    // The base was built without columns, so the value list is sized here, after the base's own
    // work. A field that the writer never sets then stays NULL and is saved as an empty value.
    void InternalInitRecord(data::TRecordBuffer b) override {
        TTestDataSet::InternalInitRecord(b);
        Buf(b)->Values.assign(Columns.size(), data::TVariant());
    }

private:
    // Walks the text once, with quoted telling whether commas and line breaks are data or
    // separators. The text "a""b,c",7 gives the two values a"b,c and 7: the doubled quote adds one
    // quote, the comma inside is kept, the next single quote ends the quoting and the comma after
    // it ends the value.
    static std::vector<std::vector<std::string>> ParseCsv(const std::string& Text) {
        // Starts with one empty record so that records.back() is valid from the first character
        // on.
        std::vector<std::vector<std::string>> records(1);
        std::string cur;
        bool quoted = false, field = false;
        for (std::size_t i = 0; i < Text.size(); ++i) {
            const char c = Text[i];
            if (quoted) {
                // The doubled quote has to be tested before the closing one, or the first of the
                // pair would end the value. The extra step of i passes over the second quote.
                if (c == '"' && i + 1 < Text.size() && Text[i + 1] == '"') {
                    cur += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    cur += c;
                }
            } else if (c == '"') {
                quoted = field = true;
            } else if (c == ',') {
                records.back().push_back(cur);
                cur.clear();
            } else if (c == '\r' || c == '\n') {
                // CR LF counts as one break; otherwise the LF would end a further record holding a
                // single empty value.
                if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
                records.back().push_back(cur);
                cur.clear();
                records.emplace_back();
            } else {
                cur += c;
                field = true;
            }
        }
        (void)field;
        // A last value without a line break after it is still pending here and is added. If it is
        // empty it is not added, and LoadCsv reads the gap as NULL.
        if (!cur.empty()) records.back().push_back(cur);
        // A text that ends in a line break has just opened a record with nothing in it; it is
        // dropped so that it does not become a row of NULLs.
        if (records.back().empty()) records.pop_back();
        return records;
    }
    // Empty text is NULL for any type, so an empty string cannot be told from a missing one. The
    // number conversions throw on text that does not start with a number, and a Boolean is true
    // for the exact text True and false for any other.
    static data::TVariant Parse(data::TFieldType Type, const std::string& Text) {
        if (Text.empty()) return {};
        switch (Type) {
            case data::ftInteger: return std::stoi(Text);
            case data::ftFloat: return std::stod(Text);
            case data::ftBoolean: return Text == "True";
            case data::ftDate: {
                rtl::TDateTime d = 0;
                // A text that is no date marks the test as failed, but the row is still loaded.
                EXPECT_TRUE(data::TryStrToDateTime(rtl::W(Text), d)) << Text;
                return data::TVariant::FromDateTime(d);
            }
            default: return rtl::W(Text);
        }
    }
    // The counterpart of Parse. NULL becomes nothing at all while other strings are put in quotes,
    // needed or not, so a file compared with the output of SaveCsv must quote its strings too.
    static std::string Format(data::TFieldType Type, const data::TVariant& V) {
        if (V.IsNull()) return {};
        switch (Type) {
            case data::ftInteger: return std::to_string(V.AsInt64());
            case data::ftFloat: return rtl::U8(data::FloatToStr(V.AsFloat()));
            case data::ftBoolean: return V.AsBoolean() ? "True" : "False";
            case data::ftDate: return rtl::U8(data::DateToStr(V.AsDateTime()));
            default: {
                std::string s = "\"";
                // Doubling the quotes is enough: commas and line breaks need no treatment inside
                // them. The value a"b is written as "a""b".
                for (char c : rtl::U8(V.AsString())) s += c == '"' ? std::string("\"\"") : std::string(1, c);
                return s + "\"";
            }
        }
    }
};

// The order and the names must be those of people.csv: LoadCsv takes the values by position, and
// the names return in the header that the round trip compares.
std::vector<TColumn> PeopleColumns() {
    return {{u"Id", data::ftInteger},
            {u"Name", data::ftString, 30},
            {u"Born", data::ftDate},
            {u"Active", data::ftBoolean},
            {u"Amount", data::ftFloat}};
}

std::string ReadText(const fs::path& p) {
    const std::vector<char> bytes = ReadAll(p);
    return {bytes.begin(), bytes.end()};
}

// --- Fixture ----------------------------------------------------------------------------

class TableTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the database is created, since the tables of these tests carry B-tree
        // indexes.
        InstallBTreeIndexFactory();
        Db = Database(u"agenda", File, kTransferPassword);
        Db->CreateDatabase();
        Db->Open();
    }
    void TearDown() override { Db->Close(); }

    // Id -> Name of every row.
    static std::map<int, std::string> Names(TCVXTable& t) {
        std::map<int, std::string> rows;
        // Remembered so that the table is left open or closed as it was found; an open one is left
        // standing at its end, though. The map is keyed by Id, so record order is lost and a
        // repeated Id would keep its last row only.
        const bool wasActive = t.Active();
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            rows[t.FieldByName(u"Id").AsInteger()] = rtl::U8(t.FieldByName(u"Name").AsString());
        if (!wasActive) t.Close();
        return rows;
    }
    // A table "Name" of Id and Name with the given rows (Name = Prefix + Id).
    std::unique_ptr<TCVXTable> KeyTable(const rtl::String& Name, std::initializer_list<int> Ids,
                                        const std::string& Prefix, data::TIndexOptions KeyOptions) {
        auto t = Items(u"agenda", Name);
        t->FieldDefs().Add(u"Id", data::ftInteger);
        t->FieldDefs().Add(u"Name", data::ftString, 20);
        // 0xFF is no set of options here but the sign for a table without an index, which the
        // batch-move tests need.
        if (KeyOptions != 0xFF) t->IndexDefs().Add(u"byId", u"Id", KeyOptions);
        t->CreateTable();
        t->Open();
        for (int id : Ids) {
            t->Append();
            t->FieldByName(u"Id").SetAsInteger(id);
            t->FieldByName(u"Name").SetAsString(rtl::W(Prefix + std::to_string(id)));
            t->Post();
        }
        // Handed over closed, as the imports, exports and moves below are to start from an
        // inactive table.
        t->Close();
        return t;
    }
    std::vector<std::string> Tables() {
        rtl::TStringList list;
        Db->GetTablesList(list);
        std::vector<std::string> names;
        for (int i = 0; i < list.Count(); ++i) names.push_back(rtl::U8(list[i]));
        // Sorted so that the expected lists can be written alphabetically, whatever order the
        // database reports.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // database goes before the directory that holds its file and before the dialogs and the scope.
    TCVXComponentsScope Scope;
    TWaitDialogs Dialogs;
    vktest::TTempDir Dir{"tabletransfer"};
    fs::path File = Dir / "agenda.cvx";
    std::unique_ptr<TCVXDatabase> Db;
};

// --- Import and export ------------------------------------------------------------------

TEST_F(TableTransfer, CsvImportAndExportBackAreEqual) {
    // The text serves twice, as the source of the import and as the expected result at the end, so
    // column order, row order, NULLs and number and date forms must all survive both ways.
    const std::string csv = ReadText(fs::path(VK_TEST_DATA_DIR) / "transfer" / "people.csv");
    TCsvDataSet source(PeopleColumns());
    source.LoadCsv(csv);
    ASSERT_EQ(source.Rows.size(), 4u);

    data::TIndexDefs indexes;
    // The empty name makes the import supply one, which is looked up below as idxPrimaryKey.
    indexes.Add(u"", u"Id", data::ixPrimary);
    indexes.Add(u"byExpr", u"", 0);  // an expression index: no fields
    data::TIndexDef& byName = indexes.Add(u"byName", u"Name;Id", 0);
    // DescFields names a part of the index's own fields: Name runs down while Id still runs up.
    byName.DescFields = u"Name";

    auto t = Items(u"agenda", u"people");
    // Starts with text in it to show that the import adds to the log and does not replace it.
    rtl::String log = u"earlier\r\n";
    // The result is false although the records arrive: one skipped index is enough to report the
    // import as incomplete.
    EXPECT_FALSE(t->ImportTable(source, log, &indexes));
    EXPECT_EQ(rtl::U8(log),
              "earlier\r\nCannot import index 'byExpr'. Index type is not supported, index skipped");
    EXPECT_FALSE(t->Active());
    EXPECT_NE(std::find(Dialogs.Wait.Calls.begin(), Dialogs.Wait.Calls.end(), "show:Import Table..."),
              Dialogs.Wait.Calls.end())
        << "the import reports through its family";

    // The records came, and the indexes as defined (the unnamed one named).
    t->Open();
    EXPECT_EQ(t->RecordCount(), 4);
    // Reads the index definitions again, so that the checks below look at what the table holds.
    t->UpdateIndexDefs();
    ASSERT_NE(t->IndexDefs().IndexOf(u"idxPrimaryKey"), -1);
    EXPECT_TRUE(t->IndexDefs().Find(u"idxPrimaryKey").Has(data::ixPrimary));
    EXPECT_EQ(rtl::U8(t->IndexDefs().Find(u"byName").DescFields), "Name");
    EXPECT_EQ(t->IndexDefs().IndexOf(u"byExpr"), -1);
    t->Close();

    TCsvDataSet back({});
    int creates = 0;
    rtl::String exportLog;
    EXPECT_TRUE(t->ExportTable(
        back,
        [&] {
            // The export has filled FieldDefs before it calls this. They must be copied into
            // Columns, because InternalInitFieldDefs builds the definitions from there and would
            // otherwise leave the dataset without fields.
            ++creates;
            for (int i = 0; i < back.FieldDefs().Count(); ++i) {
                const data::TFieldDef& d = back.FieldDefs()[i];
                back.Columns.push_back({d.Name, d.DataType, d.Size, d.Required});
            }
        },
        exportLog));
    EXPECT_EQ(creates, 1);
    EXPECT_TRUE(exportLog.empty()) << rtl::U8(exportLog);
    EXPECT_FALSE(t->Active()) << "an inactive table is closed again";
    EXPECT_EQ(back.SaveCsv(), csv);
}

TEST_F(TableTransfer, ImportOfAnotherTableAndExportFailuresAreLogged) {
    auto src = KeyTable(u"src", {1, 2, 3}, "s", data::ixUnique);
    auto t = Items(u"agenda", u"copy");
    EXPECT_TRUE(t->ImportTable(*src));
    EXPECT_EQ(Names(*t), Names(*src));
    t->UpdateIndexDefs();
    EXPECT_TRUE(t->IndexDefs().Find(u"byId").Has(data::ixUnique)) << "a table source gives its own indexes";

    // A source column the table cannot take: nothing is created.
    rtl::String log;
    // A string column of size 0 is what makes the creation fail.
    TCsvDataSet bad({{u"Id", data::ftInteger}, {u"Name", data::ftString, 0}});
    auto again = Items(u"agenda", u"bad");
    EXPECT_FALSE(again->ImportTable(bad, log, nullptr));
    EXPECT_EQ(Tables(), (std::vector<std::string>{"copy", "src"}));
    // rfind with position 0 tests for a prefix; the engine's own reason after it is left open.
    EXPECT_EQ(rtl::U8(log).rfind("Error importing table. Cannot create table due to error: ", 0), 0u) << rtl::U8(log);
    EXPECT_EQ(rtl::U8(log).substr(log.size() - 2), "\r\n");

    // Export: the creation fails, then the destination cannot be opened.
    TCsvDataSet dest({});
    log.clear();
    // The exception of the creation callback does not reach the caller: it becomes a log line and
    // a false result.
    EXPECT_FALSE(src->ExportTable(dest, [] { throw rtl::Exception("disk full"); }, log));
    EXPECT_EQ(rtl::U8(log), "Error exporting table. Cannot create table due to error: disk full\r\n");
    log.clear();
    // The callback now succeeds by doing nothing, so the failure can only come from the next step,
    // opening the destination.
    dest.FailOpen = true;
    EXPECT_FALSE(src->ExportTable(dest, [] {}, log));
    EXPECT_EQ(rtl::U8(log), "Error exporting table. Cannot open destination table due to error: cannot open\r\n");

    // Into another table component, which receives the rich definitions.
    auto out = Items(u"agenda", u"out");
    log.clear();
    // The definitions are already in the destination when the callback runs, so creating the table
    // is all that is left to do.
    EXPECT_TRUE(src->ExportTable(*out, [&] {
        EXPECT_EQ(out->AdvFieldDefs().Count(), 2);
        out->CreateTable();
    }, log)) << rtl::U8(log);
    EXPECT_EQ(Names(*out), Names(*src));
    out->Close();

    // An active table stays active on the record it stood on.
    src->Open();
    src->First();
    // Steps to the second record, because a position restored by mistake to the first one would
    // otherwise go unnoticed.
    src->Next();
    TCsvDataSet ok({});
    EXPECT_TRUE(src->ExportTable(ok, [&] { ok.Columns = {{u"Id", data::ftInteger}, {u"Name", data::ftString, 20}}; }));
    EXPECT_TRUE(src->Active());
    EXPECT_EQ(src->FieldByName(u"Id").AsInteger(), 2);
    EXPECT_EQ(ok.Rows.size(), 3u);
    src->Close();
}

// --- Batch move ---------------------------------------------------------------------------

struct TMoveCase {
    TCVXBatchMoveType Type;
    // Rows of the destination after the move. The letter tells where a name came from: d2 means
    // that the destination's record was kept, s2 that the source's was written over it. Copy and
    // synchronize end alike here, but the first recreates the table while the second updates it
    // and deletes key 4.
    std::map<int, std::string> Expected;
};

// Source keys 1, 2, 3 ("s"); destination keys 2, 3, 4 ("d"): 1 is not found,
// 2 and 3 are, 4 is only in the destination.
const TMoveCase kMoveCases[] = {
    {bmtAppend, {{1, "s1"}, {2, "d2"}, {3, "d3"}, {4, "d4"}}},
    {bmtAppendUpdate, {{1, "s1"}, {2, "s2"}, {3, "s3"}, {4, "d4"}}},
    {bmtCopy, {{1, "s1"}, {2, "s2"}, {3, "s3"}}},
    {bmtDelete, {{4, "d4"}}},
    {bmtUpdate, {{2, "s2"}, {3, "s3"}, {4, "d4"}}},
    {bmtSynchronize, {{1, "s1"}, {2, "s2"}, {3, "s3"}}},
};

TEST_F(TableTransfer, BatchMoveModesFromATable) {
    for (const TMoveCase& c : kMoveCases) {
        SCOPED_TRACE(c.Type);
        auto src = KeyTable(u"src", {1, 2, 3}, "s", data::ixUnique);
        auto dst = KeyTable(u"dst", {2, 3, 4}, "d", data::ixPrimary);
        // No index is named, so the destination's primary key on Id identifies the records. Were
        // Name a part of the key, s2 and d2 would count as different records and the updates would
        // find nothing.
        dst->BatchMove(*src, c.Type, u"");
        EXPECT_EQ(Names(*dst), c.Expected);
        EXPECT_EQ(Names(*src), (std::map<int, std::string>{{1, "s1"}, {2, "s2"}, {3, "s3"}}));
        dst->Close();
        src->Close();
        // Both tables go, closed first, so that the next mode can create them again under the same
        // names.
        src->DeleteTable();
        dst->DeleteTable();
    }
}

TEST_F(TableTransfer, BatchMoveModesFromAPlatformDataSetWithoutAKeyIndex) {
    // No index on the destination: one over the common fields is made for the
    // move and dropped afterwards; synchronizing searches the source by Locate.
    for (const TMoveCase& c : kMoveCases) {
        SCOPED_TRACE(c.Type);
        TCsvDataSet src({{u"Id", data::ftInteger}, {u"Name", data::ftString, 20}});
        src.LoadCsv("Id,Name\r\n1,s1\r\n2,s2\r\n3,s3\r\n");
        // Equal records: the key is Id alone, so Name must not be a key column here.
        auto dst = KeyTable(u"dst", {2, 3, 4}, "d", 0xFF);
        // KeyTable returned the table closed and without an index; it is opened for AddIndex and
        // closed again before the move.
        dst->Open();
        dst->AddIndex(u"idOnly", u"Id", 0);
        dst->Close();
        // bmtCopy recreates the table from the source, which has no index.
        dst->BatchMove(src, c.Type, c.Type == bmtCopy ? u"" : u"idOnly");
        EXPECT_EQ(Names(*dst), c.Expected);
        dst->Close();
        dst->DeleteTable();
    }
    // Without any index name the common fields (Id, Name) identify records.
    TCsvDataSet src({{u"Id", data::ftInteger}, {u"Name", data::ftString, 20}});
    src.LoadCsv("Id,Name\r\n1,s1\r\n2,d2\r\n");
    auto dst = KeyTable(u"dst", {2, 3}, "d", 0xFF);
    // The key is the pair of Id and Name. The pair 2, d2 is on both sides and stays, 1, s1 is
    // missing and is added, and 3, d3 has no partner in the source and is deleted.
    dst->BatchMove(src, bmtSynchronize, u"");
    EXPECT_EQ(Names(*dst), (std::map<int, std::string>{{1, "s1"}, {2, "d2"}}));
    dst->Open();
    // The count has to come from the stored table, not from definitions remembered since before
    // the move.
    dst->UpdateIndexDefs();
    EXPECT_EQ(dst->IndexDefs().Count(), 0) << "the index made for the move is gone";
    dst->Close();
}

TEST_F(TableTransfer, BatchMoveCreatesAMissingTableReportsProgressAndRestoresTheDestination) {
    auto src = KeyTable(u"src", {1, 2, 3, 4}, "s", data::ixUnique);
    auto fresh = Items(u"agenda", u"fresh");
    std::vector<int> percents;
    const void* sender = nullptr;
    // The flag for going on is left untouched, so this handler watches and never stops the move.
    fresh->OnBatchMoveProgress = [&](void* Sender, int PercentDone, bool&) {
        sender = Sender;
        percents.push_back(PercentDone);
    };
    fresh->BatchMove(*src, bmtAppend, u"");
    EXPECT_EQ(Names(*fresh), Names(*src));
    // One report for each of the four source records: 1 of 4 is 25 %, 2 of 4 is 50 %.
    EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));
    // The sender is the source, not the table that BatchMove was called on. It is compared as
    // TDataSet* because an address turned into void* depends on the base class it was taken from.
    EXPECT_EQ(sender, static_cast<data::TDataSet*>(src.get()));

    // A record that cannot be posted is cancelled, the move goes on, and the
    // caller who asks hears of it.
    auto strict = Items(u"agenda", u"strict");
    strict->FieldDefs().Add(u"Id", data::ftInteger);
    strict->FieldDefs().Add(u"Name", data::ftString, 2);  // "s1" fits, "s10" does not
    strict->IndexDefs().Add(u"byId", u"Id", data::ixPrimary);
    strict->CreateTable();
    // The record that does not fit, s10, stands between two that do, so the arrival of Id 2 shows
    // that the move went on after the failure.
    auto wide = KeyTable(u"wide", {1, 10, 2}, "s", data::ixUnique);
    rtl::String skipped;
    strict->BatchMove(*wide, bmtAppend, u"", &skipped);
    EXPECT_EQ(Names(*strict), (std::map<int, std::string>{{1, "s1"}, {2, "s2"}}));
    EXPECT_NE(rtl::U8(skipped).find("Record #"), std::string::npos) << rtl::U8(skipped);
}

TEST_F(TableTransfer, BatchMoveStoppedByTheProgressHandler) {
    auto src = KeyTable(u"src", {1, 2, 3, 4}, "s", data::ixUnique);
    auto dst = KeyTable(u"dst", {9}, "d", data::ixPrimary);
    // Asked at 20, 40 and 60 %: the first two are below 50 and let the move go on, the third ends
    // it. The record whose report ends the move is not written.
    dst->OnBatchMoveProgress = [&](void*, int PercentDone, bool& Continue) { Continue = PercentDone < 50; };
    int afters = 0;
    dst->AfterBatchMove = [&](data::TDataSet&) { ++afters; };
    dst->BatchMove(*src, bmtSynchronize, u"");
    // Synchronizing counts source and destination (5): records 1 and 2 moved
    // (20 %, 40 %), record 3 reached 60 % and stopped; nothing is deleted.
    EXPECT_EQ(Names(*dst), (std::map<int, std::string>{{1, "s1"}, {2, "s2"}, {9, "d9"}}));
    // The closing event comes once even though the move was stopped.
    EXPECT_EQ(afters, 1);
}

// --- Restructuring ------------------------------------------------------------------------

class Restructure : public TableTransfer {
protected:
    // Leaves five stored rows and a closed table whose RestructureFieldDefs are filled from it, so
    // that a test can edit them at once.
    void SetUp() override {
        TableTransfer::SetUp();
        T = Items(u"agenda");
        DefineItems(*T);
        T->CreateTable();
        T->Open();
        for (int id = 1; id <= 5; ++id) AddItem(*T, id);
        T->Close();
        T->Open();  // the definitions as stored
        T->Close();
        T->UpdateIndexDefs();
    }
    // A member of the derived fixture is destroyed before those of the base, so the table
    // component goes before Db.
    std::unique_ptr<TCVXTable> T;
};

TEST_F(Restructure, ARenamedColumnKeepsItsValues) {
    TCVXAdvFieldDef* name = T->RestructureFieldDefs().Find(u"Name");
    ASSERT_NE(name, nullptr);
    // The definition is renamed in place, which keeps its tie to the stored column, so the values
    // follow the new name. A column that is added, as Extra is next, has no such source and comes
    // up NULL.
    name->Name = u"Title";
    T->RestructureFieldDefs().Add(u"Extra", aftInteger);
    T->RestructureFieldDefs().DeleteFieldDef(u"Amount");
    rtl::String log;
    EXPECT_TRUE(T->RestructureTable(log)) << rtl::U8(log);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(rtl::U8(T->TableName()), "items");
    EXPECT_EQ(Tables(), std::vector<std::string>{"items"}) << "the old table is gone";
    T->Open();
    // The three columns Id, Name and Amount, plus Extra and less Amount, make three again; the
    // names are therefore checked as well.
    EXPECT_EQ(T->FieldCount(), 3);
    EXPECT_EQ(T->FindField(u"Name"), nullptr);
    EXPECT_EQ(T->FindField(u"Amount"), nullptr);
    std::map<int, std::string> titles;
    for (T->First(); !T->Eof(); T->Next()) {
        titles[T->FieldByName(u"Id").AsInteger()] = rtl::U8(T->FieldByName(u"Title").AsString());
        EXPECT_TRUE(T->FieldByName(u"Extra").IsNull());
    }
    EXPECT_EQ(titles, (std::map<int, std::string>{
                          {1, "item 1"}, {2, "item 2"}, {3, "item 3"}, {4, "item 4"}, {5, "item 5"}}));
    T->Close();
}

TEST_F(Restructure, AFailedCreationOrAStopLeavesTheTableAsItWas) {
    // The table is opened only to take the rows and closed again, since the restructuring is to
    // start from a closed table.
    const std::vector<std::string> before = [&] {
        T->Open();
        auto r = Rows(*T);
        T->Close();
        return r;
    }();
    // A string column without a size cannot be created.
    T->RestructureFieldDefs().Find(u"Name")->Size = 0;
    rtl::String log;
    EXPECT_FALSE(T->RestructureTable(log));
    EXPECT_EQ(rtl::U8(log).rfind("Error restructuring table. Cannot create table due to error: ", 0), 0u)
        << rtl::U8(log);
    EXPECT_EQ(Tables(), std::vector<std::string>{"items"});
    EXPECT_EQ(rtl::U8(T->TableName()), "items");
    T->Open();
    EXPECT_EQ(Rows(*T), before);
    T->Close();

    // Stopped by the progress handler: the new table goes, the old comes back.
    T->RestructureFieldDefs().Find(u"Name")->Size = 60;
    // Stops at the first report. The size was set to 60 just before so that the creation succeeds
    // and the stop is the one cause of the failure.
    T->OnRestructureProgress = [](void*, int, bool& Continue) { Continue = false; };
    log.clear();
    EXPECT_FALSE(T->RestructureTable(log));
    EXPECT_EQ(Tables(), std::vector<std::string>{"items"});
    T->Open();
    EXPECT_EQ(Rows(*T), before);
    // The old size of 40, not 60, shows that the original table is back and not a copy in the new
    // layout.
    EXPECT_EQ(T->FieldByName(u"Name").Size(), 40);
    T->Close();
}

TEST_F(Restructure, InsideATransactionItIsRefusedWithTheTransactionCode) {
    Db->StartTransaction();
    rtl::String log;
    // The refusal is an exception, not a false result with a log line, which is why the log is
    // still empty at the end.
    EXPECT_EQ(CodeOf([&] { T->RestructureTable(log); }), 20180);
    EXPECT_NE(ErrorText([&] { T->RestructureTable(log); }).find("Cannot perform 'RestructureTable' operation"),
              std::string::npos);
    Db->Rollback();
    EXPECT_EQ(Tables(), std::vector<std::string>{"items"}) << "nothing was renamed";
    EXPECT_TRUE(log.empty());
}

// --- SQL export ---------------------------------------------------------------------------

TEST(SQLExportText, NamesAndStrings) {
    // A name stays bare when it consists of plain letters, digits and underscores, does not begin
    // with a digit and is no reserved word in any case, hence 'Order'. Others, the empty name and
    // letters outside ASCII included, are quoted with inner quotes doubled.
    struct {
        const char16_t* Name;
        const char* Expected;
    } const cases[] = {
        {u"items", "items"},
        {u"Item_2", "Item_2"},
        {u"_x", "_x"},
        {u"my table", "'my table'"},
        {u"a-b", "'a-b'"},
        {u"select", "'select'"},
        {u"Order", "'Order'"},
        {u"2nd", "'2nd'"},
        {u"it's", "'it''s'"},
        {u"a;b", "'a;b'"},
        {u"x\r\ny", "'x\r\ny'"},
        {u"t'; DROP TABLE x; --", "'t''; DROP TABLE x; --'"},
        {u"\"q\"", "'\"q\"'"},
        {u"Gr\u00F6\u00DFe", "'Gr\xC3\xB6\xC3\x9F" "e'"},
        {u"", "''"},
    };
    for (const auto& c : cases) EXPECT_EQ(rtl::U8(SQLExportName(c.Name)), c.Expected) << rtl::U8(c.Name);
    // Two quotes are doubled to four and enclosed in two more, which makes six.
    EXPECT_EQ(rtl::U8(SQLQuotedString(u"''")), "''''''");
    EXPECT_EQ(rtl::U8(SQLQuotedString(u"a'b;\r\n")), "'a''b;\r\n'");
}

TEST(SQLExportText, Base64OfBlobs) {
    // RFC 4648 section 10.
    const char* const cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                    {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                    {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        const std::string in = c[0];
        EXPECT_EQ(Base64Text(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), c[1]);
    }
    // The bits of FF FE 00 in groups of six are 63, 63, 56 and 0, which stand for /, /, 4 and A.
    // The zero byte must count as data, so the length is passed and not searched for.
    const std::uint8_t high[] = {0xFF, 0xFE, 0x00};
    EXPECT_EQ(Base64Text(high, 3), "//4A");
}

TEST_F(TableTransfer, SQLExportOfAnEmptyTableWithDefaultOptions) {
    auto t = Items(u"agenda");
    DefineItems(*t);
    t->CreateTable();
    // The defaults give the drop and the structure but no rows. The comma between the last column
    // and the index list is followed by a space, those between columns are not; the comparison is
    // exact to that space.
    EXPECT_EQ(rtl::U8(t->ExportToSQL()),
              "DROP TABLE items;\r\n"
              "CREATE TABLE items (\r\n"
              "  Id INTEGER,\r\n"
              "  Name VARCHAR(40),\r\n"
              "  Amount FLOAT, \r\n"
              "  INDEX byId (Id)\r\n"
              ");\r\n"
              "\r\n");
    EXPECT_FALSE(t->Active());
    t->Open();
    EXPECT_NE(ErrorText([&] { t->ExportToSQL(); }), "") << "an open table is refused";
    t->Close();
}

TEST_F(TableTransfer, SQLExportOptionsAndIndexForms) {
    auto t = Items(u"agenda", u"opts");
    t->AdvFieldDefs().Add(u"Id", aftInteger, 0, true);
    TCVXAdvFieldDef& code = t->AdvFieldDefs().Add(u"Code", aftString, 8);
    code.DefaultValue().SetAsWideString(u"it's");
    TCVXAdvFieldDef& qty = t->AdvFieldDefs().Add(u"Qty", aftSmallint);
    qty.DefaultValue().SetAsSmallint(3);
    qty.MinValue().SetAsSmallint(-1);
    qty.MaxValue().SetAsSmallint(99);
    t->AdvFieldDefs().Add(u"Pic", aftBlob, 0, false, caZLIB, 6);
    t->AdvIndexDefs().Add(u"pk", u"Id", data::ixPrimary);
    // The last two arguments name the descending and the case-insensitive fields, which come out
    // as Qty DESC and Code NOCASE.
    t->AdvIndexDefs().Add(u"uCode", u"Code;Qty", data::ixUnique, false, u"Qty", u"Code");
    t->CreateTable();

    TCVXExportToSqlOptions o;
    o.AddDropTable = false;
    // Adds the block size, algorithm and mode to the BLOB column; without it the column would be
    // written as a plain BLOB, as these settings are an option of their own.
    o.BlobSettings = true;
    t->ExportToSqlOptions().Assign(o);
    EXPECT_EQ(rtl::U8(t->ExportToSQL()),
              "CREATE TABLE opts (\r\n"
              "  Id INTEGER NOT NULL,\r\n"
              "  Code VARCHAR(8) DEFAULT 'it''s',\r\n"
              "  Qty SMALLINT DEFAULT 3 MINVALUE -1 MAXVALUE 99,\r\n"
              "  Pic BLOB BLOBBlockSize 102400 BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 6, \r\n"
              "  PRIMARY KEY pk (Id), \r\n"
              "  UNIQUE INDEX uCode (Code NOCASE, Qty DESC)\r\n"
              ");\r\n"
              "\r\n");

    // Data only, with field names.
    t->Open();
    t->Append();
    t->FieldByName(u"Id").SetAsInteger(7);
    t->FieldByName(u"Code").SetAsString(u"a'b");
    // The lowest value that the column's MINVALUE of -1 admits.
    t->FieldByName(u"Qty").SetAsInteger(-1);
    // Four bytes, so the Base64 text ends in padding: foo gives Zm9v, and the single b left over
    // gives Yg==.
    t->FieldByName(u"Pic").SetAsBytes(data::TBytes{'f', 'o', 'o', 'b'});
    t->Post();
    t->Close();
    o.Structure = false;
    o.Data = true;
    o.FieldNamesInInserts = true;
    t->ExportToSqlOptions().Assign(o);
    EXPECT_EQ(rtl::U8(t->ExportToSQL()),
              "INSERT INTO opts (Id, Code, Qty, Pic) values (7, 'a''b', -1, MimeToBin('Zm9vYg=='));\r\n"
              "\r\n");
}

// One column of each kind, one value each: the literal the INSERT carries.
TEST_F(TableTransfer, SQLExportValueForms) {
    struct TCase {
        const char* Name;
        TCVXAdvancedFieldType Type;
        int Size;
        std::function<void(data::TField&)> Set;
        const char* Expected;
    };
    // Several values sit on an edge. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
    // a detour through one would end in 992. The year 987 must be padded to four digits, a time of
    // day needs ToDate with its format, and the last case sets nothing and so stays NULL.
    const TCase cases[] = {
        {"Str", aftString, 10, [](data::TField& f) { f.SetAsString(u"a'b"); }, "'a''b'"},
        {"Wide", aftWideString, 10, [](data::TField& f) { f.SetAsString(u"\u00E9'"); }, "'\xC3\xA9'''"},
        {"Memo", aftMemo, 0, [](data::TField& f) { f.SetAsString(u"x\r\n;'"); }, "'x\r\n;'''"},
        {"Int", aftInteger, 0, [](data::TField& f) { f.SetAsInteger(-42); }, "-42"},
        {"Big", aftLargeint, 0, [](data::TField& f) { f.SetValue(data::TVariant(9007199254740993LL)); },
         "9007199254740993"},
        {"Dbl", aftDouble, 0, [](data::TField& f) { f.SetAsFloat(0.5); }, "0.5"},
        {"Ok", aftBoolean, 0, [](data::TField& f) { f.SetAsBoolean(true); }, "True"},
        {"No", aftBoolean, 0, [](data::TField& f) { f.SetAsBoolean(false); }, "False"},
        {"D", aftDate, 0, [](data::TField& f) { f.SetAsDateTime(rtl::EncodeDate(987, 6, 5)); }, "'0987-06-05'"},
        {"T", aftTime, 0, [](data::TField& f) { f.SetAsDateTime(rtl::EncodeTime(7, 8, 9, 0)); },
         "ToDate('07:08:09','HH24:NN:SS')"},
        {"Stamp", aftTimeStamp, 0,
         [](data::TField& f) { f.SetAsDateTime(rtl::EncodeDateTime(2020, 1, 2, 3, 4, 5, 0)); },
         "'2020-01-02 03:04:05'"},
        {"Pic", aftGraphic, 0, [](data::TField& f) { f.SetAsBytes(data::TBytes{0xFF, 0xFE, 0x00}); },
         "MimeToBin('//4A')"},
        {"Null", aftInteger, 0, [](data::TField&) {}, "NULL"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto t = Items(u"agenda", u"vals");
        t->AdvFieldDefs().Add(u"Id", aftInteger);
        t->AdvFieldDefs().Add(rtl::W(c.Name), c.Type, c.Size);
        t->CreateTable();
        t->Open();
        t->Append();
        t->FieldByName(u"Id").SetAsInteger(1);
        c.Set(t->FieldByName(rtl::W(c.Name)));
        t->Post();
        t->Close();
        TCVXExportToSqlOptions o;
        o.Structure = false;
        o.Data = true;
        t->ExportToSqlOptions().Assign(o);
        // The column names are missing because FieldNamesInInserts is left at its default; the
        // leading 1 is the Id.
        EXPECT_EQ(rtl::U8(t->ExportToSQL()), std::string("INSERT INTO vals values (1, ") + c.Expected + ");\r\n\r\n");
        // The next case creates a table of the same name with another column type.
        t->DeleteTable();
    }
}

// A table whose names and values try to leave their quotes.
class AwkwardExport : public TableTransfer {
protected:
    void SetUp() override {
        TableTransfer::SetUp();
        T = Items(u"agenda", u"my table; DROP TABLE x");
        T->AdvFieldDefs().Add(u"Id", aftInteger);
        T->AdvFieldDefs().Add(u"it's", aftString, 40);
        T->AdvFieldDefs().Add(u"a-b;c", aftString, 40);
        T->AdvFieldDefs().Add(u"select", aftDouble);
        T->AdvFieldDefs().Add(u"Born", aftDate);
        T->AdvFieldDefs().Add(u"At", aftDateTime);
        T->CreateTable();
        T->Open();
        // The second text closes a quote and starts a statement of its own; if its quote were not
        // doubled, the script would run that DROP.
        Add(1, u"O'Neil", u"x'); DROP TABLE t; --", 1.5, rtl::EncodeDate(2024, 2, 29),
            rtl::EncodeDateTime(2001, 12, 31, 23, 59, 58, 0));
        // The date 1899-12-30 is day zero of TDateTime, so it must come out as a date and not be
        // taken for a missing value.
        Add(2, u"line\r\nbreak", u"\"dq\" ;", -0.25, rtl::EncodeDate(1899, 12, 30),
            rtl::EncodeDateTime(1970, 1, 1, 0, 0, 0, 0));
        // Only the Id is set, so this row shows how NULL is written for the string, float and date
        // columns.
        T->Append();
        T->FieldByName(u"Id").SetAsInteger(3);
        T->Post();
        T->Close();
        // The structure stays on by default, so the script both creates the table and fills it.
        o.Data = true;
        o.FieldNamesInInserts = true;
        T->ExportToSqlOptions().Assign(o);
    }
    void Add(int Id, const rtl::String& A, const rtl::String& B, double S, rtl::TDateTime Born, rtl::TDateTime At) {
        T->Append();
        T->FieldByName(u"Id").SetAsInteger(Id);
        T->FieldByName(u"it's").SetAsString(A);
        T->FieldByName(u"a-b;c").SetAsString(B);
        T->FieldByName(u"select").SetAsFloat(S);
        T->FieldByName(u"Born").SetAsDateTime(Born);
        T->FieldByName(u"At").SetAsDateTime(At);
        T->Post();
    }
    std::unique_ptr<TCVXTable> T;
    TCVXExportToSqlOptions o;
};

TEST_F(AwkwardExport, ExactText) {
    // Besides the odd names, At is quoted as well while Born stays bare. Semicolons and line
    // breaks inside quotes are written unchanged, so a reader must not split the script at them.
    EXPECT_EQ(rtl::U8(T->ExportToSQL()),
              "DROP TABLE 'my table; DROP TABLE x';\r\n"
              "CREATE TABLE 'my table; DROP TABLE x' (\r\n"
              "  Id INTEGER,\r\n"
              "  'it''s' VARCHAR(40),\r\n"
              "  'a-b;c' VARCHAR(40),\r\n"
              "  'select' FLOAT,\r\n"
              "  Born DATE,\r\n"
              "  'At' DATETIME\r\n"
              ");\r\n"
              "INSERT INTO 'my table; DROP TABLE x' (Id, 'it''s', 'a-b;c', 'select', Born, 'At') values "
              "(1, 'O''Neil', 'x''); DROP TABLE t; --', 1.5, '2024-02-29', '2001-12-31 23:59:58');\r\n"
              "INSERT INTO 'my table; DROP TABLE x' (Id, 'it''s', 'a-b;c', 'select', Born, 'At') values "
              "(2, 'line\r\nbreak', '\"dq\" ;', -0.25, '1899-12-30', '1970-01-01 00:00:00');\r\n"
              "INSERT INTO 'my table; DROP TABLE x' (Id, 'it''s', 'a-b;c', 'select', Born, 'At') values "
              "(3, NULL, NULL, NULL, NULL, NULL);\r\n"
              "\r\n");
}

TEST_F(AwkwardExport, RunsThroughSqliteToTheSameRows) {
    // sqlite3 takes a single-quoted name where only a name can stand, so the
    // script runs there unchanged; a table "x" shows whether anything escaped.
    const std::string script = rtl::U8(T->ExportToSQL());
    const fs::path dbFile = Dir / "check.sqlite";
    // The script begins with DROP TABLE, which fails in an empty database, and -bail would stop
    // there; hence the old table of the same name. Table x holds one row that must still be there
    // at the end.
    const std::string prelude = "CREATE TABLE x(v);\nINSERT INTO x VALUES (1);\n"
                                "CREATE TABLE \"my table; DROP TABLE x\"(old);\n";
    // As an argument: the shell's line reader would drop the CR of a CR LF
    // inside a quoted value.
    const vktest::TCommandResult run = vktest::RunCommand({"sqlite3", "-bail", dbFile.string(), prelude + script});
    ASSERT_TRUE(run.Ok()) << run.Err;
    // Rows end in # and a line break, so the break inside the second row's value can be told from
    // the end of a row. The final count of 1 shows that x was neither dropped nor added to.
    const vktest::TCommandResult rows = vktest::RunCommand(
        {"sqlite3", "-separator", "|", "-newline", "#\n", dbFile.string(),
         "SELECT Id, \"it's\", \"a-b;c\", \"select\", Born, At FROM \"my table; DROP TABLE x\" ORDER BY Id;"
         "SELECT count(*) FROM x;"});
    ASSERT_TRUE(rows.Ok()) << rows.Err;
    EXPECT_EQ(rows.Out,
              "1|O'Neil|x'); DROP TABLE t; --|1.5|2024-02-29|2001-12-31 23:59:58#\n"
              "2|line\r\nbreak|\"dq\" ;|-0.25|1899-12-30|1970-01-01 00:00:00#\n"
              "3|||||#\n"
              "1#\n");
}

TEST_F(AwkwardExport, FileIsWindows1252AndReplacedOnlyWhenComplete) {
    const fs::path out = Dir / "dump.sql";
    {
        // The inner block closes the stream, so the old text is on disk before the export is
        // tried.
        std::ofstream old(out, std::ios::binary);
        old << "old script";
    }
    // An open table is refused before anything is written: the old file stays.
    T->Open();
    EXPECT_NE(ErrorText([&] { T->ExportToSQL(out.u16string()); }), "");
    T->Close();
    EXPECT_EQ(ReadText(out), "old script");

    T->Open();
    T->First();
    T->Edit();
    // In Windows-1252 the first three special characters have codes of their own, FC, DF and 80
    // for the euro sign; the Chinese one has none and becomes a question mark.
    T->FieldByName(u"it's").SetAsString(u"Gr\u00FC\u00DFe \u20AC \u4E2D");
    T->Post();
    T->Close();
    T->ExportToSQL(out.u16string());
    const std::string text = ReadText(out);
    EXPECT_EQ(text, rtl::UnicodeToAnsi(T->ExportToSQL()));
    // The literal is split after \xDF because the e that follows is a hexadecimal digit and would
    // be read as part of the escape.
    EXPECT_NE(text.find("'Gr\xFC\xDF" "e \x80 ?'"), std::string::npos);
    // The database's journal, kept empty between its commits while it is
    // open, is no leftover of the export.
    int leftovers = 0;
    // Looks for files that the export might leave beside its target, such as an unfinished output
    // under another name.
    for (const auto& e : fs::directory_iterator(Dir.Path()))
        if (e.path().filename() != "agenda.cvx" && e.path().filename() != "dump.sql" &&
            !(e.path().filename() == "agenda.cvx-journal" && fs::file_size(e.path()) == 0))
            ++leftovers;
    EXPECT_EQ(leftovers, 0);

    rtl::TMemoryStream stream;
    T->ExportToSQL(stream);
    // The same number of bytes as the file means that the stream gets the one-byte encoding too:
    // in UTF-8 the euro sign alone would take three bytes.
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(text.size()));
}

}  // namespace
