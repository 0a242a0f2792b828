// Copying records and tables: the progress rhythm (after record 1, then every
// Min(count div range + 1, 30) records, percentages rounded half to even),
// the log texts of tolerated errors, a source whose Next fails (skipped by
// number, never copied again), and CopyTable into another file, into
// "MEMORY" and within its own database, with its refusals and its wait form.
#include "dbengine/components/CVXTableCopy.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/dbengine/components/MaintenanceSupport.h"

namespace {

using namespace dbengine;
using namespace maintenancetest;
namespace fs = std::filesystem;

constexpr char16_t kCopyPassword[] = u"Sesame-7";

// A table whose source side can fail: Next raises when leaving a record whose
// Id is in BadNext, and positioning by number raises for BadRecNo.
class TFlakyTable : public TCVXTable {
public:
    // BadNext is keyed by the Id field and BadRecNo by record number. In the flaky test both run
    // from 1 to 6, because Fill adds Ids 1 to 6 in order, so the two sets can be read side by
    // side.
    std::set<int> BadNext, BadRecNo;
    // Counts attempts to step on, including those that raise, since the increment comes before the
    // throw.
    int NextCalls = 0;

    void SetRecNo(int Value) override {
        // Raises before the base class is called, so a failed positioning leaves the cursor where
        // it was.
        if (BadRecNo.count(Value)) throw std::runtime_error("unreadable record");
        TCVXTable::SetRecNo(Value);
    }

protected:
    void InternalFirst() override {
        // The fetch that follows a move to the first row also asks for gmNext, though it leaves no
        // record. The flag exempts it from the count and from BadNext.
        FFirst = true;
        TCVXTable::InternalFirst();
    }
    data::TGetResult GetRecord(data::TRecordBuffer Buffer, data::TGetMode Mode, bool DoCheck) override {
        // Only a real step counts: a forward fetch, not the one after First, in browse state, with
        // rows present. At this moment the field still shows the record being left, so BadNext is
        // checked against the old Id and not the one about to be read.
        if (Mode == data::gmNext && !FFirst && State() == data::dsBrowse && !IsEmpty()) {
            ++NextCalls;
            if (BadNext.count(FieldByName(u"Id").AsInteger())) throw std::runtime_error("damaged page");
        }
        // Any fetch that gets this far clears the flag, so the exemption covers a single fetch
        // after First.
        FFirst = false;
        return TCVXTable::GetRecord(Buffer, Mode, DoCheck);
    }

private:
    bool FFirst = false;
};

// Each test gets a new encrypted database in its own temporary directory. The fixture holds Db
// open throughout; tables are made per test and name that database as "agenda".
class TableCopy : public ::testing::Test {
protected:
    void SetUp() override {
        InstallBTreeIndexFactory();
        Db = Database(u"agenda", File, kCopyPassword);
        Db->CreateDatabase();
        Db->Open();
    }
    void TearDown() override { Db->Close(); }

    // The items table with Ids 1..Count (TableName "items" unless given).
    void Fill(TCVXTable& t, int Count) {
        // Leaves the table open and its rows added in Id order, so record number and Id agree.
        // Callers that need a closed source must close it themselves.
        DefineItems(t);
        t.CreateTable();
        t.Open();
        for (int id = 1; id <= Count; ++id) AddItem(t, id);
    }
    // Builds an empty, open destination in the same database as the source. With UniqueId a second
    // row with the same Id is refused on Post, which is how the tests provoke an error for one
    // chosen record.
    std::unique_ptr<TCVXTable> Target(const rtl::String& Name, bool UniqueId = false) {
        auto t = Items(u"agenda", Name);
        t->FieldDefs().Add(u"Id", data::ftInteger);
        t->FieldDefs().Add(u"Name", data::ftString, 40);
        t->FieldDefs().Add(u"Amount", data::ftFloat);
        if (UniqueId) t->IndexDefs().Add(u"uId", u"Id", data::ixUnique);
        t->CreateTable();
        t->Open();
        return t;
    }
    // A second database file, empty.
    fs::path OtherFile(const rtl::String& Password = u"Other-2") {
        const fs::path other = Dir / "other.cvx";
        // The component is local and goes away on return; what remains is the file, protected by a
        // password that differs from that of the agenda database.
        auto db = Database(u"maker", other, Password);
        db->CreateDatabase();
        return other;
    }
    std::vector<std::string> RowsIn(const fs::path& FileName, const rtl::String& Password,
                                     const rtl::String& Table) {
        // Reads through a database component of its own, so the rows come from the named file and
        // the password is checked too, independently of the component that wrote the copy.
        auto db = Database(u"reader", FileName, Password);
        db->Open();
        auto t = Items(u"reader", Table);
        t->Open();
        std::vector<std::string> rows = Rows(*t);
        t->Close();
        db->Close();
        return rows;
    }
    static std::vector<int> Ids(std::initializer_list<int> ids) { return ids; }
    static std::vector<int> Range(int From, int To) {
        std::vector<int> ids;
        // Both ends are included; a To below From gives an empty list.
        for (int i = From; i <= To; ++i) ids.push_back(i);
        return ids;
    }

    // Members are destroyed in reverse order: Db goes first and the temporary directory after it,
    // so the file is released before its directory is removed. File is built from Dir and has to
    // stay below it.
    TCVXComponentsScope Scope;
    TWaitDialogs Dialogs;
    vktest::TTempDir Dir{"tablecopy"};
    fs::path File = Dir / "agenda.cvx";
    std::unique_ptr<TCVXDatabase> Db;
};

// Each report: (the record the source stands on, PercentDone).
using TReports = std::vector<std::pair<int, int>>;

// Max comes before Min, as in CopyRecords. The callback ignores its stop flag, so the copy runs to
// the end, and errors are not tolerated, so one would be thrown out of here.
TReports CopyWithReports(TCVXTable& Source, TCVXTable& Dest, int Max, int Min) {
    TReports reports;
    bool Continue = true;
    rtl::String log;
    EXPECT_TRUE(CopyRecords(&Source, Source, Dest, Max, Min,
                            [&](data::TDataSet& S, int PercentDone, bool&) {
                                reports.emplace_back(S.RecNo(), PercentDone);
                            },
                            false, false, Continue, log));
    // Progress by itself writes nothing to the log; text appears there only for an error or a
    // stop.
    EXPECT_EQ(log, u"");
    return reports;
}

TEST_F(TableCopy, ThousandRecordsReportAfterTheFirstThenEveryEleventh) {
    auto source = Items(u"agenda");
    // With 1000 records and the range 0 to 100 the step is 1000 div 100 + 1 = 11, below the cap of
    // 30.
    Fill(*source, 1000);
    const fs::path other = OtherFile();
    std::vector<int> percents, positions;
    source->OnCopyProgress = [&](void* Sender, int PercentDone, bool&) {
        EXPECT_EQ(Sender, source.get());
        percents.push_back(PercentDone);
        positions.push_back(source->RecNo());
    };
    source->Last();
    const int before = source->FieldByName(u"Id").AsInteger();
    EXPECT_TRUE(source->CopyTable(u"copy", other.u16string(), u"Other-2"));
    EXPECT_TRUE(source->Active());
    EXPECT_EQ(source->FieldByName(u"Id").AsInteger(), before) << "back on its record";

    // Reports after records 1, 12, 23, ... 991: 91 of them.
    ASSERT_EQ(percents.size(), 91u);
    // The source has already moved on when it reports: after record 1 it stands on 2, after record
    // 12 on 13, and after record 991 on 992.
    for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], 2 + 11 * static_cast<int>(i));
    // 0.1, 1.2, 2.3, 3.4, 4.5 (half to even: 4), 5.6, 6.7 ... 99.1.
    EXPECT_EQ(std::vector<int>(percents.begin(), percents.begin() + 7), (std::vector<int>{0, 1, 2, 3, 4, 6, 7}));
    // The last report follows record 991, 99.1 percent. No closing report of 100 is made, so a
    // handler cannot wait for 100 to learn that the copy is done.
    EXPECT_EQ(percents.back(), 99);
    EXPECT_EQ(RowsIn(other, u"Other-2", u"copy"), ExpectedRows(Range(1, 1000)));
}

TEST_F(TableCopy, ProgressRhythmAndPercentages) {
    struct Case {
        // The range is written Min, Max here but passed as Max, Min below; swapping them in a new
        // case would silently test another range. In Expected the last position repeats, as in
        // {10, 90}, {10, 100}, because stepping off the last record leaves the source on it.
        int Count, Min, Max;
        TReports Expected;
    };
    const std::vector<Case> cases = {
        // A report per record when the range is wider than the table.
        {10, 0, 100, {{2, 10}, {3, 20}, {4, 30}, {5, 40}, {6, 50}, {7, 60}, {8, 70}, {9, 80}, {10, 90}, {10, 100}}},
        // A range that does not start at 0; halves round to even.
        {10, 50, 75, {{2, 52}, {3, 55}, {4, 58}, {5, 60}, {6, 62}, {7, 65}, {8, 68}, {9, 70}, {10, 72}, {10, 75}}},
        // 100 div 2 + 1 = 51 records a step, capped at 30.
        {100, 0, 2, {{2, 0}, {32, 1}, {62, 1}, {92, 2}}},
        // An empty range: a report per record at that value.
        {4, 3, 3, {{2, 3}, {3, 3}, {4, 3}, {4, 3}}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.Count) + ", range " + std::to_string(c.Min) + ".." +
                     std::to_string(c.Max));
        // All rounds share one database, so the number keeps their table names apart.
        const rtl::String suffix = rtl::IntToStr(round++);
        auto source = Items(u"agenda", u"src" + suffix);
        Fill(*source, c.Count);
        auto dest = Target(u"dst" + suffix);
        // For the range 50 to 75 over ten records, record 1 gives 50 + 2.5 = 52.5, which becomes
        // 52, and record 3 gives 57.5, which becomes 58. For 100 records and 0 to 2, reports
        // follow records 1, 31, 61 and 91, with 0.02, 0.62, 1.22 and 1.82 percent.
        EXPECT_EQ(CopyWithReports(*source, *dest, c.Max, c.Min), c.Expected);
        EXPECT_EQ(Rows(*dest), ExpectedRows(Range(1, c.Count)));
    }
}

TEST_F(TableCopy, AFailingNextIsSkippedByNumberAndNeverCopiedTwice) {
    struct Case {
        const char* Name;
        // In the first case leaving record 2 raises, so record 3 is tried by number; that raises
        // too and is logged, then 4 is reached and the ordinary stepping resumes. In the last case
        // 4, 5 and 6 are each tried and logged, and the copy ends with three rows.
        std::set<int> BadNext, BadRecNo;
        std::vector<int> Copied;
        const char16_t* Log;
    };
    const std::vector<Case> cases = {
        {"one record unreadable", {2}, {3}, {1, 2, 4, 5, 6}, u"Record #3 corrupted and skipped.\r\n"},
        {"the next one reachable, the last included", {5}, {}, {1, 2, 3, 4, 5, 6}, u""},
        {"failing at the last record ends the copy", {6}, {}, {1, 2, 3, 4, 5, 6}, u""},
        {"nothing reachable after the failure", {3}, {4, 5, 6}, {1, 2, 3},
         u"Record #4 corrupted and skipped.\r\nRecord #5 corrupted and skipped.\r\n"
         u"Record #6 corrupted and skipped.\r\n"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const rtl::String suffix = rtl::IntToStr(round++);
        TFlakyTable source;
        source.SetDatabaseName(u"agenda");
        source.SetTableName(u"flaky" + suffix);
        Fill(source, 6);
        auto dest = Target(u"out" + suffix);
        // The faults are set only after Fill, so that building the table cannot trip over them.
        source.BadNext = c.BadNext;
        source.BadRecNo = c.BadRecNo;
        bool Continue = true;
        rtl::String log;
        const bool ok = CopyRecords(&source, source, *dest, 100, 0, nullptr, false, true, Continue, log);
        // A failing step alone does not spoil the result: with BadNext 5 the next record is
        // reached by number and the answer is true. It is false when a record was skipped, and
        // also when the step off the last record raises, although all six rows are there and the
        // log is empty.
        EXPECT_EQ(ok, c.Copied.size() == 6 && c.BadRecNo.empty() && c.BadNext.count(6) == 0);
        EXPECT_EQ(log, c.Log);
        EXPECT_EQ(Rows(*dest), ExpectedRows(c.Copied));
        // Six records allow at most six steps. A copy that retried Next on the damaged record, or
        // went back and copied records again, would go over this.
        EXPECT_LE(source.NextCalls, 6);
    }
}

TEST_F(TableCopy, ToleratedErrorsAreLoggedWordForWord) {
    auto source = Items(u"agenda");
    Fill(*source, 3);
    {  // A record the destination refuses (its unique Id is taken).
        auto dest = Target(u"taken", true);
        // Id 2 is occupied beforehand, so source records 1 and 3 go in and 2 is refused. The row 2
        // found at the end is this one.
        AddItem(*dest, 2);
        bool Continue = true;
        rtl::String log;
        EXPECT_FALSE(CopyRecords(source.get(), *source, *dest, 100, 0, nullptr, false, true, Continue, log));
        const rtl::String prefix = u"Error copying table \"items\". Record #2 was not imported due to error: ";
        // Only the start is compared, because the rest of the line is the text of the underlying
        // error.
        EXPECT_EQ(log.substr(0, prefix.size()), prefix) << rtl::U8(log);
        // A refused record ends with a blank line, two line breaks, while a field copied as Null
        // ends with one.
        EXPECT_EQ(log.substr(log.size() - 4), u"\r\n\r\n");
        EXPECT_EQ(Rows(*dest), ExpectedRows({1, 2, 3}));
        // The refused insert has been cancelled; a destination left in insert state would carry
        // the pending record into whatever comes next.
        EXPECT_EQ(dest->State(), data::dsBrowse);

        // Not tolerated: the error passes on after the log got it.
        auto dest2 = Target(u"taken2", true);
        AddItem(*dest2, 1);
        // Emptied so that the prefix check below sees this run alone.
        log.clear();
        EXPECT_THROW(CopyRecords(source.get(), *source, *dest2, 100, 0, nullptr, false, false, Continue, log),
                     std::exception);
        const rtl::String first = u"Error copying table \"items\". Record #1 was not imported due to error: ";
        EXPECT_EQ(log.substr(0, first.size()), first);
    }
    {  // A value the destination field cannot take: the field stays Null.
        auto dest = Items(u"agenda", u"numbers");
        dest->FieldDefs().Add(u"Id", data::ftInteger);
        // Name is an integer here and text in the source, so the conversion fails for each of the
        // three records.
        dest->FieldDefs().Add(u"Name", data::ftInteger);
        dest->CreateTable();
        dest->Open();
        bool Continue = true;
        rtl::String log;
        // Named "unknown" when the dataset that names the copy is no table.
        EXPECT_FALSE(CopyRecords(nullptr, *source, *dest, 100, 0, nullptr, false, true, Continue, log));
        const rtl::String first = u"Error copying table \"unknown\". Record #1, field 'Name' was copied with Null "
                                  u"value due to error: ";
        EXPECT_EQ(log.substr(0, first.size()), first) << rtl::U8(log);
        EXPECT_NE(log.find(u"Record #3, field 'Name'"), rtl::String::npos);
        EXPECT_EQ(log.substr(log.size() - 2), u"\r\n");
        int rows = 0;
        for (dest->First(); !dest->Eof(); dest->Next(), ++rows) EXPECT_TRUE(dest->FieldByName(u"Name").IsNull());
        EXPECT_EQ(rows, 3);
    }
    {  // A handler that stops the copy.
        auto dest = Target(u"stopped");
        bool Continue = true;
        rtl::String log;
        // The first report comes after record 1 has been posted, so stopping there leaves exactly
        // one row; a stopped copy is not rolled back.
        EXPECT_FALSE(CopyRecords(source.get(), *source, *dest, 100, 0,
                                 [](data::TDataSet&, int, bool& Go) { Go = false; }, false, false, Continue, log));
        // The caller's own variable is cleared as well, which lets it tell a stop by the user from
        // tolerated errors; both return false.
        EXPECT_FALSE(Continue);
        EXPECT_EQ(log, u"Terminated by User.\r\n");
        EXPECT_EQ(Rows(*dest), ExpectedRows({1}));
    }
}

TEST_F(TableCopy, CopyTableRefusalsAndOverwrite) {
    auto source = Items(u"agenda");
    Fill(*source, 5);
    // CopyTable now has to open the source itself, and must put it back to closed on success as
    // well as on failure.
    source->Close();
    const fs::path other = OtherFile();
    EXPECT_TRUE(source->CopyTable(u"copy", other.u16string(), u"Other-2"));
    EXPECT_FALSE(source->Active()) << "an inactive table is closed again";

    rtl::String log;
    bool Continue = true;
    // Name, Overwrite, Ignore and destination vary; the range stays 0 to 100 and the password is
    // that of the other file. The log is emptied first, so each check sees the text of one call.
    const auto copy = [&](const rtl::String& Name, bool Overwrite, bool Ignore, const rtl::String& To) {
        log.clear();
        return source->CopyTable(Name, log, 100, 0, true, Overwrite, Ignore, u"Other-2", To, Continue);
    };
    // Already there.
    EXPECT_EQ(CodeOf([&] { copy(u"copy", false, false, other.u16string()); }), 30448);
    // The same condition that raised 30448 above is turned into a log line and a false result by
    // Ignore.
    EXPECT_FALSE(copy(u"copy", false, true, other.u16string()));
    EXPECT_EQ(log, u"Table '" + other.u16string() + u".copy' already exists\r\n");
    // Overwritten: the old content goes.
    {
        auto db = Database(u"writer", other, u"Other-2");
        db->Open();
        auto t = Items(u"writer", u"copy");
        t->Open();
        // Id 99 is not in the source, so its absence after the overwriting copy proves that the
        // old rows were dropped and not merged with the new ones.
        AddItem(*t, 99);
        t->Close();
        db->Close();
    }
    EXPECT_TRUE(copy(u"copy", true, false, other.u16string()));
    EXPECT_EQ(RowsIn(other, u"Other-2", u"copy"), ExpectedRows({1, 2, 3, 4, 5}));

    // Onto itself: refused whatever the flags say, the table untouched.
    for (const rtl::String& to : {rtl::String(), File.u16string(), (Dir / "." / "agenda.cvx").u16string()}) {
        SCOPED_TRACE(rtl::U8(to));
        // The three destinations are the same file: empty for the source's own database, its path,
        // and that path with a "." in it. "ITEMS" differs from "items" only in case. The refusal
        // therefore cannot rest on comparing the strings as written, and neither Overwrite nor
        // Ignore turns it off.
        EXPECT_EQ(CodeOf([&] { copy(u"ITEMS", true, true, to); }), 30447);
    }
    source->Open();
    EXPECT_EQ(Rows(*source), ExpectedRows({1, 2, 3, 4, 5}));
    source->Close();

    // Within its own database under a new name.
    EXPECT_TRUE(copy(u"twin", false, false, u""));
    // The helper passed "Other-2" although this database uses another password, and the copy still
    // worked: with an empty destination the password does not matter.
    auto twin = Items(u"agenda", u"twin");
    twin->Open();
    EXPECT_EQ(Rows(*twin), ExpectedRows({1, 2, 3, 4, 5}));
    twin->Close();

    // A destination that does not open: raised, or logged when tolerated.
    EXPECT_EQ(CodeOf([&] {
                  log.clear();
                  // The file exists but the password is wrong, so the failure comes from opening
                  // the destination, before any record is read.
                  source->CopyTable(u"x", log, 100, 0, true, false, false, u"wrong", other.u16string(), Continue);
              }),
              30445);
    log.clear();
    EXPECT_FALSE(source->CopyTable(u"x", log, 100, 0, true, false, true, u"wrong", other.u16string(), Continue));
    // rfind with position 0 matches only at the start of the log; the reason after the colon is
    // left unchecked.
    EXPECT_EQ(log.rfind(u"Cannot open database '" + other.u16string() + u"': ", 0), 0u) << rtl::U8(log);
    EXPECT_FALSE(source->Active());
}

TEST_F(TableCopy, IntoTheMemoryDatabase) {
    auto source = Items(u"agenda", u"memsrc");
    Fill(*source, 4);
    rtl::String log;
    bool Continue = true;
    EXPECT_TRUE(source->CopyTable(u"memcopy", log, 100, 0, true, false, false, u"", u"MEMORY", Continue));
    // The copy is found by a table that names no database and only switches to the memory one, so
    // it does not depend on the source or its file.
    auto mem = std::make_unique<TCVXTable>();
    mem->SetInMemory(true);
    mem->SetTableName(u"memcopy");
    mem->Open();
    EXPECT_EQ(Rows(*mem), ExpectedRows({1, 2, 3, 4}));
    mem->Close();
    // A name already taken in memory is refused with a code of its own, 10515, where a database
    // file gives 30448.
    EXPECT_EQ(CodeOf([&] {
                  source->CopyTable(u"memcopy", log, 100, 0, true, false, false, u"", u"MEMORY", Continue);
              }),
              10515);
    // The memory table lies outside the temporary directory, so the test removes it itself, after
    // closing it.
    mem->DeleteTable();
}

TEST_F(TableCopy, TheCopyFamilyStepsAndItsWaitForm) {
    auto source = Items(u"agenda");
    Fill(*source, 40);
    {  // No handlers: the wait form, its text, its bar, closed at the end.
        // Empty file name and password: the copy goes into the source's own database.
        EXPECT_TRUE(source->CopyTable(u"a", u"", u""));
        ASSERT_EQ(Dialogs.Wait.Forms, 1);
        const auto& calls = Dialogs.Wait.Calls;
        ASSERT_GE(calls.size(), 4u);
        // The bar is set to 0 before the form is shown, so it does not appear with an old
        // position.
        EXPECT_EQ(calls[0], "pos:0");
        EXPECT_EQ(calls[1], "show:Copy Table...");
        // Forty records give a step of 40 div 100 + 1 = 1, so there is a report for each record.
        EXPECT_EQ(calls[2], "pos:2") << "after record 1 of 40: 2.5, rounded half to even";
        EXPECT_EQ(calls.back(), "close");
    }
    {  // Abort on the form stops the copy.
        Dialogs.Wait = {};
        // Each record is 2.5 percent, so 20 is reached after record 8. The abort travels the same
        // way as a handler's stop: false result, Continue cleared, the same log text, and the form
        // still closed.
        Dialogs.Wait.AbortAt = 20;
        rtl::String log;
        bool Continue = true;
        EXPECT_FALSE(source->CopyTable(u"b", log, 100, 0, true, false, false, u"", u"", Continue));
        EXPECT_FALSE(Continue);
        EXPECT_EQ(log, u"Terminated by User.\r\n");
        EXPECT_EQ(Dialogs.Wait.Calls.back(), "close");
    }
    {  // A Before handler: no form; events in order, with the table as sender.
        Dialogs.Wait = {};
        std::vector<std::string> events;
        // A Before handler is enough to keep the form away, even with no progress handler
        // assigned.
        source->BeforeCopy = [&](data::TDataSet& d) {
            EXPECT_EQ(&d, source.get());
            events.push_back("before");
        };
        source->AfterCopy = [&](data::TDataSet&) { events.push_back("after"); };
        EXPECT_TRUE(source->CopyTable(u"c", u"", u""));
        EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
        EXPECT_EQ(Dialogs.Wait.Forms, 0);
        // The handlers capture events, which ends with this block; a later copy calling them would
        // use a dead reference.
        source->BeforeCopy = nullptr;
        source->AfterCopy = nullptr;
    }
    {  // A silent database: no form either.
        Dialogs.Wait = {};
        Db->SilentMode = true;
        EXPECT_TRUE(source->CopyTable(u"d", u"", u""));
        EXPECT_EQ(Dialogs.Wait.Forms, 0);
        Db->SilentMode = false;
    }
}

TEST_F(TableCopy, TheFiveFamiliesTextsAndEvents) {
    auto t = Items(u"agenda");
    Fill(*t, 1);
    struct Case {
        TCVXTable::TOperationFamily Family;
        const char* Text;
        // Pointers to members let one loop set and clear the handlers of each family, so a family
        // wired to another's events would fail here.
        TCVXDataSetNotifyEvent TCVXTable::*Before;
        TCVXProgressEvent TCVXTable::*Progress;
    };
    const std::vector<Case> cases = {
        {TCVXTable::ofCopy, "Copy Table...", &TCVXTable::BeforeCopy, &TCVXTable::OnCopyProgress},
        {TCVXTable::ofImport, "Import Table...", &TCVXTable::BeforeImport, &TCVXTable::OnImportProgress},
        {TCVXTable::ofExport, "Export Table...", &TCVXTable::BeforeExport, &TCVXTable::OnExportProgress},
        {TCVXTable::ofRestructure, "Restructure Table...", &TCVXTable::BeforeRestructure,
         &TCVXTable::OnRestructureProgress},
        {TCVXTable::ofBatchMove, "Batch Moving...", &TCVXTable::BeforeBatchMove, &TCVXTable::OnBatchMoveProgress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        Dialogs.Wait = {};
        // The report of 40 below passes and the one of 70 is answered with a stop, so both
        // outcomes are seen.
        Dialogs.Wait.AbortAt = 70;
        t->FamilyBefore(c.Family);
        bool Continue = true;
        t->FamilyProgress(c.Family, 40, Continue);
        EXPECT_TRUE(Continue);
        t->FamilyProgress(c.Family, 70, Continue);
        EXPECT_FALSE(Continue) << "Abort answers stop";
        t->FamilyAfter(c.Family);
        ASSERT_GE(Dialogs.Wait.Calls.size(), 2u);
        // The text is the second call; the first sets the bar.
        EXPECT_EQ(Dialogs.Wait.Calls[1], std::string("show:") + c.Text);
        EXPECT_EQ(Dialogs.Wait.Calls.back(), "close");

        // With handlers the form stays away and the handler answers.
        Dialogs.Wait = {};
        // The handlers capture this counter, which lives for one pass, and are therefore taken off
        // again at its end.
        int before = 0;
        (t.get()->*c.Before) = [&](data::TDataSet&) { ++before; };
        (t.get()->*c.Progress) = [&](void* Sender, int PercentDone, bool& Go) {
            EXPECT_EQ(Sender, t.get());
            Go = PercentDone < 50;
        };
        t->FamilyBefore(c.Family);
        // The abort above left Continue false. It has to be true again, or the check after the
        // next report would pass without the handler.
        Continue = true;
        t->FamilyProgress(c.Family, 60, Continue);
        EXPECT_FALSE(Continue);
        t->FamilyAfter(c.Family);
        EXPECT_EQ(before, 1);
        EXPECT_EQ(Dialogs.Wait.Forms, 0);
        (t.get()->*c.Before) = nullptr;
        (t.get()->*c.Progress) = nullptr;
    }
}

TEST_F(TableCopy, EveryDefinitionNeedsAFieldObject) {
    auto t = Items(u"agenda");
    Fill(*t, 2);
    t->Close();
    // A second component on the same table with one field object made by hand. Opening it then
    // creates no objects for the other definitions, so Id is the only field.
    auto partial = Items(u"agenda");
    auto id = std::make_unique<data::TIntegerField>();
    id->SetFieldName(u"Id");
    partial->Fields().Add(std::move(id));
    partial->Open();
    ASSERT_EQ(partial->FieldCount(), 1);
    std::string message;
    EXPECT_EQ(CodeOf([&] {
                  try {
                      // CodeOf hands back just the code, so the text is saved on the way and the
                      // exception rethrown unchanged.
                      partial->CopyTable(u"copy", u"", u"");
                  } catch (const std::exception& e) {
                      message = e.what();
                      throw;
                  }
              }),
              20297);
    EXPECT_EQ(message.rfind("Cannot copy table \"items\". Field object for field \"Name\" is not created.", 0), 0u)
        << message;
    auto copy = Items(u"agenda", u"copy");
    EXPECT_FALSE(copy->Exists()) << "refused before anything was created";
    partial->Close();
}

TEST_F(TableCopy, ARepairOpeningReachesTheEngineCursor) {
    auto t = Items(u"agenda");
    Fill(*t, 3);
    t->Close();
    // The same component is opened with the flag on and then off, which shows that the setting
    // reaches each new cursor and does not stick from the opening before.
    for (bool repairing : {true, false}) {
        t->SetRepairing(repairing);
        t->Open();
        // An assertion, since the next line dereferences the handle.
        ASSERT_NE(t->Handle(), nullptr);
        EXPECT_EQ(t->Handle()->IsRepairing, repairing);
        EXPECT_EQ(Rows(*t), ExpectedRows({1, 2, 3}));
        t->Close();
    }
}

TEST_F(TableCopy, FieldValueAssignmentByTheSourcesType) {
    // Text in and out of BLOBs as UTF-16LE; a graphic's header left out.
    struct Case {
        data::TFieldType From, To;
        // An odd number of bytes is allowed when a BLOB becomes text: of 'o', 0, 'k', 0, '!' the
        // last byte has no partner and is dropped, giving "ok". An unset value stays Null and does
        // not become an empty string.
        data::TVariant Value;
        data::TVariant Expected;
    };
    const data::TBytes graphic = {1, 0, 0, 1, 3, 0, 0, 0, 'a', 'b', 'c'};
    // Differs from graphic only in the fifth byte, 9 instead of 3, with three bytes following the
    // first eight. The first array loses those eight bytes in the copy; this one must come through
    // whole, so data that merely starts alike is not cut.
    const data::TBytes headerLike = {1, 0, 0, 1, 9, 0, 0, 0, 'a', 'b', 'c'};
    const std::vector<Case> cases = {
        {data::ftWideString, data::ftBlob, rtl::String(u"h\u00e9"), data::TBytes{'h', 0, 0xE9, 0}},
        {data::ftBlob, data::ftWideString, data::TBytes{'o', 0, 'k', 0, '!'}, rtl::String(u"ok")},
        {data::ftBlob, data::ftBlob, graphic, data::TBytes{'a', 'b', 'c'}},
        {data::ftBlob, data::ftBlob, headerLike, headerLike},
        {data::ftLargeint, data::ftLargeint, data::TVariant(1LL << 40), data::TVariant(1LL << 40)},
        {data::ftInteger, data::ftLargeint, data::TVariant(-7), data::TVariant(-7)},
        {data::ftWideString, data::ftString, rtl::String(u"plain"), rtl::String(u"plain")},
        {data::ftInteger, data::ftString, data::TVariant(), data::TVariant()},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(round);
        auto t = Items(u"agenda", u"conv" + rtl::IntToStr(round++));
        // Only the text types take a size; the others are defined with 0.
        t->FieldDefs().Add(u"F", c.From, c.From == data::ftWideString ? 20 : 0);
        t->FieldDefs().Add(u"T", c.To, c.To == data::ftWideString || c.To == data::ftString ? 20 : 0);
        t->CreateTable();
        t->Open();
        t->Insert();
        t->FieldByName(u"F").SetValue(c.Value);
        // Runs while the record is still being inserted, as in a real copy, so the value goes
        // through Post before it is compared.
        AssignFieldValue(t->FieldByName(u"F"), t->FieldByName(u"T"));
        t->Post();
        // Moves back to the row, so that the check is made on the posted record.
        t->First();
        EXPECT_EQ(t->FieldByName(u"T").Value(), c.Expected);
        t->Close();
    }
}

}  // namespace
