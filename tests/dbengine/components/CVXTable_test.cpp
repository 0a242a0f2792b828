// The table component over the calendar's "days" table on an encrypted disk
// database (Rijndael-256 under a password): created from field and index
// definitions, rows inserted and found by key, reopened with the right
// password; the table operations (empty, rename, delete) and their checks;
// index switching; and Exists, which passes a failed look on instead of
// answering "no such table".
#include "dbengine/components/CVXTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/components/ScriptedDialogs.h"

namespace {

using namespace dbengine;
using componenttest::TScriptedDialogs;

// Turns the outcome of a call into a string that one EXPECT_EQ can compare. An ECVXException
// becomes its native number in brackets, such as "(engine error 20133)", an EDatabaseError becomes
// its message, and a call that throws nothing gives an empty string. Exceptions of other types
// pass through to the test.
template <class F>
std::string TableErrorOf(F&& f) {
    try {
        f();
    } catch (const ECVXException& e) {
        return "(engine error " + std::to_string(e.NativeError()) + ")";
    } catch (const ::data::EDatabaseError& e) {
        return e.Message();
    }
    return {};
}

// The rows of "days" use March 1, 3 and 5. March 4 falls in the gap between two keys and March 9
// lies past the last one, so these two serve as keys that an exact search must miss.
const rtl::TDateTime kMarch1 = rtl::EncodeDate(2024, 3, 1);
const rtl::TDateTime kMarch3 = rtl::EncodeDate(2024, 3, 3);
const rtl::TDateTime kMar4 = rtl::EncodeDate(2024, 3, 4);
const rtl::TDateTime kMar5 = rtl::EncodeDate(2024, 3, 5);
const rtl::TDateTime kMar9 = rtl::EncodeDate(2024, 3, 9);

// Wraps a date as a key value for the lists that FindKey, FindNearest and SetRange take.
data::TVariant Day(rtl::TDateTime d) { return data::TVariant::FromDateTime(d); }

// Each test gets its own fixture, so the database file lives in a fresh directory object and no
// rows carry over between tests. The test bodies own the database and table components, which are
// therefore gone before the fixture's members are destroyed.
class TableComponent : public ::testing::Test {
protected:
    // Runs before each test body, so the index factory is in place before a table with an index is
    // created or opened.
    void SetUp() override { InstallBTreeIndexFactory(); }

    // Builds the database component without opening it; the tests create the file, open it, or let
    // a table's Open connect. Tables find it by the name "agenda" and get no pointer, so the
    // returned object has to stay alive for as long as a table works with it.
    std::unique_ptr<TCVXDatabase> Agenda(const rtl::String& Password = u"Sesame-7") {
        auto db = std::make_unique<TCVXDatabase>();
        db->SetDatabaseName(u"agenda");
        db->SetDatabaseFileName(File.u16string());
        db->SetPassword(Password);
        db->CryptoAlgorithm = craRijndael_256;
        return db;
    }
    // The calendar's table: ten fields and the index "main" on "Day".
    static std::unique_ptr<TCVXTable> Days() {
        auto t = std::make_unique<TCVXTable>();
        t->SetDatabaseName(u"agenda");
        t->SetTableName(u"days");
        data::TFieldDefs& f = t->FieldDefs();
        f.Add(u"Day", data::ftDate);
        f.Add(u"Note", data::ftString, 255);
        for (const char16_t* n : {u"Color", u"Alarm"}) f.Add(n, data::ftInteger);
        for (const char16_t* n : {u"Bold", u"Italic"}) f.Add(n, data::ftBoolean);
        for (const char16_t* n : {u"Hour", u"Min", u"LHour", u"LMin"}) f.Add(n, data::ftInteger);
        // No options are given, so the index is ascending and accepts equal keys: two of the usual
        // rows share March 1.
        t->IndexDefs().Add(u"main", u"Day", 0);
        return t;
    }
    // Needs an open table. Alarm, Italic, LHour and LMin are left unset on purpose of the null
    // check after reopening; Color, Bold and Min get the same value in each row, so rows are told
    // apart by Day, Note and Hour.
    static void InsertRow(TCVXTable& t, rtl::TDateTime Date, const rtl::String& Note, int Hour) {
        t.Insert();
        t.FieldByName(u"Day").SetAsDateTime(Date);
        t.FieldByName(u"Note").SetAsString(Note);
        t.FieldByName(u"Color").SetAsInteger(0xFF00);
        t.FieldByName(u"Bold").SetAsBoolean(true);
        t.FieldByName(u"Hour").SetAsInteger(Hour);
        t.FieldByName(u"Min").SetAsInteger(30);
        t.Post();
    }
    static std::string Note(TCVXTable& t) { return rtl::U8(t.FieldByName(u"Note").AsString()); }
    // Walks the whole visible set, so the result shows the active index's order and the limits of
    // a range or master link. It moves the cursor to the end; a check on the current row
    // afterwards has to position the table again.
    static std::vector<std::string> Notes(TCVXTable& t) {
        std::vector<std::string> r;
        for (t.First(); !t.Eof(); t.Next()) r.push_back(Note(t));
        return r;
    }
    // An agenda with the "days" table holding four rows, everything closed again.
    void CreateFilledAgenda() {
        // The rows go in out of date order and March 1 appears twice, so that index order differs
        // from insertion order and duplicate keys are covered. Both components are closed and
        // destroyed on return, which lets a test build its own "agenda" on the same file.
        auto db = Agenda();
        db->CreateDatabase();
        auto t = Days();
        t->CreateTable();
        t->Open();
        t->SetIndexName(u"main");
        InsertRow(*t, kMarch3, u"dentist", 9);
        InsertRow(*t, kMarch1, u"breakfast", 7);
        InsertRow(*t, kMar5, u"train", 18);
        InsertRow(*t, kMarch1, u"lunch", 12);
        t->Close();
        db->Close();
    }

    TCVXComponentsScope Scope;
    // Answers password prompts from the Passwords list and counts them, so a test can prove that a
    // prompt did or did not appear.
    TScriptedDialogs Dialogs;
    vktest::TTempDir Dir{"tablecomponent"};
    // Initialised from Dir, so it has to stay declared after it.
    std::filesystem::path File = Dir / "agenda.cvx";
};

}  // namespace

TEST_F(TableComponent, CreatesTheCalendarTableFindsByDayAndReopensWithThePassword) {
    auto db = Agenda();
    db->CreateDatabase();
    auto t = Days();
    EXPECT_FALSE(t->Exists());
    t->CreateTable();
    EXPECT_TRUE(t->Exists());
    // Creating the table does not open it.
    EXPECT_FALSE(t->Active());

    t->Open();
    t->SetIndexName(u"main");
    EXPECT_EQ(t->IndexName(), u"main");
    // The index was chosen by name, so the field list stays empty; the two properties are
    // alternatives.
    EXPECT_EQ(t->IndexFieldNames(), u"");
    ASSERT_EQ(t->IndexFieldCount(), 1);
    EXPECT_EQ(t->IndexFields(0).FieldName(), u"Day");
    EXPECT_EQ(t->FieldCount(), 10);
    InsertRow(*t, kMarch3, u"dentist", 9);
    InsertRow(*t, kMarch1, u"breakfast", 7);
    InsertRow(*t, kMar5, u"train", 18);
    InsertRow(*t, kMarch1, u"lunch", 12);

    // SetKey, the field, GotoKey: the calendar's way to a day.
    t->SetKey();
    EXPECT_EQ(t->State(), data::dsSetKey);
    // In the dsSetKey state this assignment fills the search key and leaves the current row's Day
    // alone. GotoKey then searches with it and returns the table to browsing.
    t->FieldByName(u"Day").SetAsDateTime(kMarch3);
    EXPECT_TRUE(t->GotoKey());
    EXPECT_EQ(t->State(), data::dsBrowse);
    EXPECT_EQ(Note(*t), "dentist");
    EXPECT_EQ(t->FieldByName(u"Hour").AsInteger(), 9);

    t->SetKey();
    t->FieldByName(u"Day").SetAsDateTime(kMar4);
    EXPECT_FALSE(t->GotoKey());

    // FindKey on a day with two rows lands on the first; reading forward
    // while the day stays the same gives both.
    ASSERT_TRUE(t->FindKey({Day(kMarch1)}));
    std::vector<std::string> day1;
    // Eof is tested first, so the field is not compared once the rows run out. The loop stops at
    // the March 3 row; a count of two shows that FindKey landed on the first duplicate and not the
    // second.
    while (!t->Eof() && t->FieldByName(u"Day").AsDateTime() == kMarch1) {
        day1.push_back(Note(*t));
        t->Next();
    }
    EXPECT_EQ(day1.size(), 2u);
    EXPECT_FALSE(t->FindKey({Day(kMar9)}));

    // FindNearest: the next key up, and the last row past the end.
    t->FindNearest({Day(kMar4)});
    EXPECT_EQ(Note(*t), "train");
    t->FindNearest({Day(kMarch3)});
    EXPECT_EQ(Note(*t), "dentist");
    // Moves away from the end first, so that landing on "train" comes from the search.
    t->First();
    t->FindNearest({Day(kMar9)});
    EXPECT_EQ(Note(*t), "train");
    t->SetKey();
    // With the exclusive flag the search skips rows equal to the key: March 3 now gives "train" on
    // March 5, where the plain search above gave "dentist".
    t->SetKeyExclusive(true);
    t->FieldByName(u"Day").SetAsDateTime(kMarch3);
    t->GotoNearest();
    EXPECT_EQ(Note(*t), "train");

    // The table is closed before its database, and both components are destroyed, so the second
    // half reads everything back from the file through new ones.
    t->Close();
    db->Close();
    t.reset();
    db.reset();

    // Reopened with the right password: every row is there with its values.
    auto again = Agenda();
    auto t2 = Days();
    // Set while the table is closed, the name takes effect at Open, which also connects the
    // database on its own.
    t2->SetIndexName(u"main");
    t2->Open();
    EXPECT_EQ(t2->RecordCount(), 4);
    ASSERT_TRUE(t2->FindKey({Day(kMar5)}));
    EXPECT_EQ(Note(*t2), "train");
    EXPECT_EQ(t2->FieldByName(u"Hour").AsInteger(), 18);
    EXPECT_EQ(t2->FieldByName(u"Min").AsInteger(), 30);
    EXPECT_EQ(t2->FieldByName(u"Color").AsInteger(), 0xFF00);
    EXPECT_TRUE(t2->FieldByName(u"Bold").AsBoolean());
    // InsertRow left this field unset, and it comes back as null instead of zero.
    EXPECT_TRUE(t2->FieldByName(u"Alarm").IsNull());
    // The Password property was enough, so no dialog was needed.
    EXPECT_EQ(Dialogs.PasswordPrompts, 0);
}

TEST_F(TableComponent, KeyEditingStateAndItsChecks) {
    CreateFilledAgenda();
    auto db = Agenda();
    auto t = Days();
    t->Open();
    // No active index yet.
    EXPECT_EQ(t->IndexFieldCount(), 0);
    EXPECT_EQ(TableErrorOf([&] { t->FindKey({Day(kMarch1)}); }), "No index currently active");
    // With no active index the count is zero, so even position 0 is out of range.
    EXPECT_EQ(TableErrorOf([&] { t->IndexFields(0); }), "Field index out of range");
    // The key's field count and exclusive flag belong to a key edit; in the browse state both
    // calls are refused.
    EXPECT_EQ(TableErrorOf([&] { (void)t->KeyFieldCount(); }), "Dataset not in edit or insert mode");
    EXPECT_EQ(TableErrorOf([&] { t->SetKeyExclusive(true); }), "Dataset not in edit or insert mode");

    // Switching by field list; the two ways share one value.
    t->SetIndexFieldNames(u"Day");
    // Choosing by field list clears the name, and choosing by name further down clears the field
    // list.
    EXPECT_EQ(t->IndexName(), u"");
    EXPECT_EQ(t->IndexFieldNames(), u"Day");
    EXPECT_EQ(t->IndexFieldCount(), 1);
    EXPECT_EQ(Notes(*t).front(), "breakfast");
    EXPECT_EQ(TableErrorOf([&] { t->SetIndexFieldNames(u"Note"); }), "No index for fields 'Note'");
    EXPECT_EQ(t->IndexFieldNames(), u"Day") << "a failed switch keeps the index in use";
    t->SetIndexName(u"main");
    EXPECT_EQ(t->IndexFieldNames(), u"");

    // A cancelled key edit restores the key that was there before.
    ASSERT_TRUE(t->FindKey({Day(kMarch3)}));
    // EditKey keeps the key that FindKey left, so one field is already set before the change to
    // March 5.
    t->EditKey();
    EXPECT_EQ(t->KeyFieldCount(), 1);
    t->FieldByName(u"Day").SetAsDateTime(kMar5);
    t->Cancel();
    EXPECT_EQ(t->State(), data::dsBrowse);
    // Puts the cursor on "breakfast", so GotoKey has to move to reach "dentist" and the restored
    // March 3 key is really used.
    t->First();
    EXPECT_TRUE(t->GotoKey());
    EXPECT_EQ(Note(*t), "dentist");
    // A posted key edit keeps the new key.
    t->EditKey();
    t->FieldByName(u"Day").SetAsDateTime(kMar5);
    // In the key state Post stores the search key; it does not write a row.
    t->Post();
    EXPECT_TRUE(t->GotoKey());
    EXPECT_EQ(Note(*t), "train");
}

TEST_F(TableComponent, EmptyRenameAndDeleteTheTable) {
    CreateFilledAgenda();
    auto db = Agenda();
    auto t = Days();
    t->Open();
    EXPECT_EQ(TableErrorOf([&] { t->EmptyTable(); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(TableErrorOf([&] { t->CreateTable(); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(TableErrorOf([&] { t->RenameTable(u"other"); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(TableErrorOf([&] { t->SetTableName(u"other"); }), "Cannot perform this operation on an open dataset");
    // None of the refused calls touched the rows.
    EXPECT_EQ(t->RecordCount(), 4);
    t->Close();

    t->RenameTable(u"days2024");
    // The rename also updates the component's own TableName, so the same object can open the table
    // again at once.
    EXPECT_EQ(t->TableName(), u"days2024");
    EXPECT_TRUE(t->Exists());
    t->Open();
    EXPECT_EQ(t->RecordCount(), 4);
    t->Close();
    {
        // A second component still carrying the old name shows that the table is gone under it.
        // Emptying and deleting a missing table report different engine numbers.
        auto old = Days();
        EXPECT_FALSE(old->Exists());
        EXPECT_EQ(TableErrorOf([&] { old->EmptyTable(); }), "(engine error 20133)");
        EXPECT_EQ(TableErrorOf([&] { old->DeleteTable(); }), "(engine error 20132)");
    }

    t->EmptyTable();
    t->Open();
    EXPECT_TRUE(t->IsEmpty());
    EXPECT_EQ(t->FieldCount(), 10) << "emptying keeps the table";

    // Deleting closes the dataset first.
    t->DeleteTable();
    // Unlike EmptyTable and RenameTable, DeleteTable accepts an open dataset.
    EXPECT_FALSE(t->Active());
    EXPECT_FALSE(t->Exists());
    EXPECT_EQ(t->DBFlags(), 0) << "every operation lets the database go";
}

TEST_F(TableComponent, MissingNameTransactionAndBadDefinitionsAreRefused) {
    auto db = Agenda();
    db->CreateDatabase();
    auto t = Days();
    // A name made of blanks counts as missing.
    t->SetTableName(u"  ");
    for (auto op : std::vector<std::function<void()>>{[&] { t->CreateTable(); }, [&] { t->DeleteTable(); },
                                                     [&] { t->RenameTable(u"x"); }, [&] { t->Open(); }})
        EXPECT_EQ(TableErrorOf(op), "Missing TableName property");
    t->SetTableName(u"days");

    // A transaction needs an open database, so it is opened explicitly here. Creating, renaming
    // and deleting a table are each refused inside one, each with its own number.
    db->Open();
    db->StartTransaction();
    EXPECT_EQ(TableErrorOf([&] { t->CreateTable(); }), "(engine error 20182)");
    db->Rollback();
    EXPECT_FALSE(t->Exists());
    t->CreateTable();
    db->StartTransaction();
    EXPECT_EQ(TableErrorOf([&] { t->RenameTable(u"x"); }), "(engine error 20181)");
    EXPECT_EQ(TableErrorOf([&] { t->DeleteTable(); }), "(engine error 20183)");
    db->Rollback();
    EXPECT_TRUE(t->Exists());
    EXPECT_EQ(t->DBFlags(), 0);

    // A string column without a size is refused before anything is created.
    auto bad = std::make_unique<TCVXTable>();
    bad->SetDatabaseName(u"agenda");
    bad->SetTableName(u"bad");
    bad->FieldDefs().Add(u"Name", data::ftString, 0);
    EXPECT_EQ(TableErrorOf([&] { bad->CreateTable(); }), "(engine error 30453)");
    EXPECT_FALSE(bad->Exists());
}

TEST_F(TableComponent, ExistsPassesAFailedLookOnInsteadOfAnsweringNo) {
    CreateFilledAgenda();
    {
        // With no names set there is nothing to look up, so the answer is a plain False without an
        // error.
        TCVXTable unnamed;
        EXPECT_FALSE(unnamed.Exists());
    }
    {
        // The wrong password and a cancelled prompt: the calendar would create
        // the table anew (and lose its rows) on a False here.
        auto db = Agenda(u"wrong");
        auto t = Days();
        // One scripted answer without a value stands for a prompt that the user cancels.
        Dialogs.Passwords = {std::nullopt};
        EXPECT_EQ(TableErrorOf([&] { (void)t->Exists(); }), "(engine error 30445)");
        EXPECT_EQ(Dialogs.PasswordPrompts, 1);
        // The failed look leaves the database disconnected and holds no reference to it.
        EXPECT_FALSE(db->Connected());
        EXPECT_EQ(t->DBFlags(), 0);
    }
    {
        // A missing file is no answer either.
        auto db = Agenda();
        db->SetDatabaseFileName((Dir / "gone.cvx").u16string());
        auto t = Days();
        EXPECT_NE(TableErrorOf([&] { (void)t->Exists(); }), "");
    }
    auto db = Agenda();
    auto t = Days();
    // After the failed looks the table is still found, with its four rows intact.
    EXPECT_TRUE(t->Exists());
    t->Open();
    EXPECT_EQ(t->RecordCount(), 4);
}

TEST_F(TableComponent, RangesOnTheDayIndex) {
    CreateFilledAgenda();
    auto db = Agenda();
    auto t = Days();
    t->SetIndexName(u"main");
    t->Open();

    // Field assignments go to whichever bound is being edited, and nothing is filtered until
    // ApplyRange. Both bounds are inclusive: March 1 to March 3 holds "breakfast", "lunch" and
    // "dentist", three rows.
    t->SetRangeStart();
    t->FieldByName(u"Day").SetAsDateTime(kMarch1);
    t->SetRangeEnd();
    t->FieldByName(u"Day").SetAsDateTime(kMarch3);
    t->ApplyRange();
    EXPECT_EQ(Notes(*t).size(), 3u);
    EXPECT_EQ(Notes(*t).back(), "dentist");
    // The same bounds again leave the cursor where it is.
    t->First();
    // Stands on the second row, because a range applied anew would jump back to the first and give
    // the check away.
    t->Next();
    const std::string here = Note(*t);
    t->ApplyRange();
    EXPECT_EQ(Note(*t), here);

    // An exclusive start leaves its own day out.
    t->EditRangeStart();
    // EditRangeStart keeps March 1 as the bound, so just the flag changes. Both March 1 rows drop
    // out, and moving the end to March 9 brings "train" in.
    t->SetKeyExclusive(true);
    t->EditRangeEnd();
    t->FieldByName(u"Day").SetAsDateTime(kMar9);
    t->ApplyRange();
    EXPECT_EQ(Notes(*t), (std::vector<std::string>{"dentist", "train"}));

    t->CancelRange();
    EXPECT_EQ(t->RecordCount(), 4);
    EXPECT_EQ(Notes(*t).size(), 4u);

    // Cancelling a range that holds no row starts again from the first row.
    t->SetRange({Day(kMar4)}, {Day(kMar4)});
    // March 4 to March 4 is a valid range between two keys, so it is empty without an error.
    EXPECT_TRUE(t->IsEmpty());
    t->CancelRange();
    EXPECT_EQ(Note(*t), "breakfast");
    EXPECT_EQ(Notes(*t).size(), 4u);

    t->SetRange({Day(kMarch3)}, {Day(kMar5)});
    EXPECT_EQ(Notes(*t), (std::vector<std::string>{"dentist", "train"}));
    // Switching the index drops the range.
    t->SetIndexName(u"");
    EXPECT_EQ(Notes(*t).size(), 4u);
    t->SetIndexName(u"main");
    t->SetRange({Day(kMarch3)}, {Day(kMar5)});
    EXPECT_EQ(Notes(*t).size(), 2u);
}

TEST_F(TableComponent, AddAndDeleteIndexes) {
    CreateFilledAgenda();
    auto db = Agenda();
    auto t = Days();
    // On the closed table, through a cursor of its own.
    t->AddIndex(u"byHour", u"Hour", data::ixDescending);
    EXPECT_EQ(t->DBFlags(), 0);
    t->SetIndexName(u"byHour");
    t->Open();
    // Hours 18, 12, 9 and 7, in descending order.
    EXPECT_EQ(Notes(*t), (std::vector<std::string>{"train", "lunch", "dentist", "breakfast"}));
    EXPECT_EQ(TableErrorOf([&] { t->AddIndex(u"", u"Hour", 0); }), "(engine error 20046)");
    EXPECT_EQ(TableErrorOf([&] { t->AddIndex(u"x", u"", 0); }), "(engine error 20047)");
    // On the open one, through its cursor; the field-list choice finds it.
    t->AddIndex(u"byNote", u"Note", 0);
    t->SetIndexFieldNames(u"Note");
    EXPECT_EQ(Notes(*t), (std::vector<std::string>{"breakfast", "dentist", "lunch", "train"}));
    t->Close();

    // Selects another index before "byHour" is deleted.
    t->SetIndexName(u"main");
    t->DeleteIndex(u"byHour");
    // On a closed table a missing index name is accepted here and fails at Open, which leaves the
    // table inactive. On an open table, at the end of this test, the same mistake is refused at
    // once.
    t->SetIndexName(u"byHour");
    EXPECT_NE(TableErrorOf([&] { t->Open(); }), "");
    EXPECT_FALSE(t->Active());
    db->Open();
    db->StartTransaction();
    EXPECT_EQ(TableErrorOf([&] { t->AddIndex(u"byMin", u"Min", 0); }), "(engine error 20175)");
    EXPECT_EQ(TableErrorOf([&] { t->DeleteIndex(u"byNote"); }), "(engine error 20177)");
    EXPECT_EQ(TableErrorOf([&] { t->DeleteAllIndexes(); }), "(engine error 20178)");
    db->Rollback();
    t->DeleteAllIndexes();
    // The name still points at a deleted index; without clearing it the next Open would fail as
    // above.
    t->SetIndexName(u"");
    t->Open();
    EXPECT_EQ(t->RecordCount(), 4);
    // A name that is gone is refused and the table stays on its order.
    EXPECT_NE(TableErrorOf([&] { t->SetIndexName(u"main"); }), "");
    EXPECT_EQ(t->IndexName(), u"");
    EXPECT_EQ(t->IndexFieldCount(), 0);
    EXPECT_EQ(Notes(*t).size(), 4u);
}

TEST_F(TableComponent, IndexedSizesAreNormalisedBeforeCreation) {
    auto db = Agenda();
    db->CreateDatabase();
    auto t = Days();
    // Drops the "main" that Days() defined, since the cases below add their own index of that
    // name.
    t->IndexDefs().Clear();
    // Sizes and Expected are lists separated by semicolons, with one entry for each field of the
    // index.
    struct Case {
        const char16_t *Name, *Fields, *Sizes, *Expected;
    };
    const std::vector<Case> cases = {
        {u"main", u"Day", u"", u"20"},             // missing entry
        {u"byHour", u"Hour", u"8", u"20"},         // not a character column
        {u"byNote", u"Note", u"40", u"40"},        // a character column keeps its size
        {u"pair", u"Day;Note", u"5;0", u"20;20"},  // a size that is not positive
        {u"noteDay", u"Note;Day", u"12", u"12;20"},
    };
    for (const Case& c : cases) t->AdvIndexDefs().Add(c.Name, c.Fields, 0, false, {}, {}, c.Sizes);
    t->CreateTable();
    // CreateTable has rewritten the sizes in the definitions. For "noteDay", Note keeps its 12 and
    // Day, which has no entry, gets 20. For "pair", the 5 is replaced because Day is not a
    // character column and the 0 because it is not positive, giving "20;20".
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(rtl::U8(t->AdvIndexDefs().Items(static_cast<int>(i)).MaxIndexedSizes), rtl::U8(cases[i].Expected))
            << rtl::U8(cases[i].Name);
    EXPECT_EQ(t->IndexDefs().Count(), 5) << "the index definitions follow the advanced ones";
    t->SetIndexName(u"byNote");
    t->Open();
    InsertRow(*t, kMarch1, u"zebra", 1);
    InsertRow(*t, kMarch3, u"apple", 2);
    EXPECT_EQ(Notes(*t), (std::vector<std::string>{"apple", "zebra"}));
    EXPECT_TRUE(t->FindKey({data::TVariant(u"zebra")}));
    // Hour 1 belongs to "zebra", so the search on a string key reached the right row.
    EXPECT_EQ(t->FieldByName(u"Hour").AsInteger(), 1);
}

TEST_F(TableComponent, RenameFieldAndAutoIncrementValues) {
    CreateFilledAgenda();
    auto db = Agenda();
    auto t = Days();
    // Called on the closed table, which is opened for the rename and closed again afterwards.
    t->RenameField(u"Note", u"Text");
    EXPECT_FALSE(t->Active());
    EXPECT_FALSE(t->Exclusive) << "the exclusive open is only for the rename";
    t->Open();
    EXPECT_EQ(t->FindField(u"Note"), nullptr);
    EXPECT_EQ(t->RecordCount(), 4);
    t->First();
    EXPECT_FALSE(t->FieldByName(u"Text").AsString().empty());
    t->Close();
    db->Open();
    db->StartTransaction();
    EXPECT_EQ(TableErrorOf([&] { t->RenameField(u"Text", u"Note"); }), "(engine error 20179)");
    EXPECT_FALSE(t->Active());
    db->Rollback();

    auto ids = std::make_unique<TCVXTable>();
    ids->SetDatabaseName(u"agenda");
    ids->SetTableName(u"contacts");
    ids->FieldDefs().Add(u"Name", data::ftString, 40);
    // The test never assigns this field; the table numbers the rows itself, so three inserts end
    // at 3.
    ids->FieldDefs().Add(u"Id", data::ftAutoInc);
    ids->CreateTable();
    ids->Open();
    for (const char16_t* n : {u"Ada", u"Brian", u"Cleo"}) {
        ids->Insert();
        ids->FieldByName(u"Name").SetAsString(n);
        ids->Post();
    }
    EXPECT_EQ(ids->LastAutoincValue(u"Id"), 3);
    // The field can also be given by position, counted from zero: Name is 0 and Id is 1.
    EXPECT_EQ(ids->LastAutoincValue(1), 3);
    EXPECT_EQ(ids->FieldByName(u"Id").AsInteger(), 3);
}

TEST_F(TableComponent, DetailFollowsTheMastersRecord) {
    CreateFilledAgenda();
    auto db = Agenda();
    auto tasks = std::make_unique<TCVXTable>();
    tasks->SetDatabaseName(u"agenda");
    tasks->SetTableName(u"tasks");
    tasks->FieldDefs().Add(u"Day", data::ftDate);
    tasks->FieldDefs().Add(u"Task", data::ftString, 40);
    tasks->IndexDefs().Add(u"byDay", u"Day", 0);
    tasks->CreateTable();
    tasks->SetIndexName(u"byDay");
    tasks->Open();
    for (auto [d, task] : std::vector<std::pair<rtl::TDateTime, const char16_t*>>{
             {kMarch1, u"bread"}, {kMarch3, u"floss"}, {kMarch1, u"coffee"}, {kMar4, u"nothing"}}) {
        tasks->Insert();
        tasks->FieldByName(u"Day").SetAsDateTime(d);
        tasks->FieldByName(u"Task").SetAsString(task);
        tasks->Post();
    }
    // Collects the tasks visible under the current master row. Sorting makes the expected lists
    // independent of the order among tasks on the same day.
    auto tasksOf = [&] {
        std::vector<std::string> r;
        for (tasks->First(); !tasks->Eof(); tasks->Next()) r.push_back(rtl::U8(tasks->FieldByName(u"Task").AsString()));
        std::sort(r.begin(), r.end());
        return r;
    };

    auto days = Days();
    days->SetIndexName(u"main");
    data::TDataSource daySource;
    daySource.SetDataSet(days.get());
    days->Open();
    // Names the master's field whose value limits the detail. It is matched against the detail's
    // active index, "byDay", so that index has to be selected.
    tasks->SetMasterFields(u"Day");
    tasks->SetMasterSource(&daySource);
    days->First();  // Mar 1
    EXPECT_EQ(tasksOf(), (std::vector<std::string>{"bread", "coffee"}));
    // Moving the master is enough; the detail's range follows without a call on tasks.
    ASSERT_TRUE(days->FindKey({Day(kMarch3)}));
    EXPECT_EQ(tasksOf(), (std::vector<std::string>{"floss"}));
    // A new task starts on the master's day.
    tasks->Insert();
    EXPECT_EQ(tasks->FieldByName(u"Day").AsDateTime(), kMarch3);
    tasks->FieldByName(u"Task").SetAsString(u"mouthwash");
    tasks->Post();
    EXPECT_EQ(tasksOf(), (std::vector<std::string>{"floss", "mouthwash"}));
    // The task on March 4 has no matching master row, so it stays hidden here as well.
    days->Last();  // Mar 5: no tasks
    EXPECT_TRUE(tasksOf().empty());

    // The master leads back to the detail: refused.
    data::TDataSource taskSource;
    taskSource.SetDataSet(tasks.get());
    // tasks already follows days through daySource, so linking days to tasks would close a loop.
    EXPECT_EQ(TableErrorOf([&] { days->SetMasterSource(&taskSource); }), "Circular datalinks are not allowed");

    // The master closing lifts the range.
    days->Close();
    // The four original tasks plus "mouthwash", including the March 4 one that no master row
    // showed.
    EXPECT_EQ(tasksOf().size(), 5u);
    // Unlinks the detail while daySource still exists; both daySource and days are destroyed
    // before tasks, being declared later.
    tasks->SetMasterSource(nullptr);
}

TEST_F(TableComponent, MemoryTableTakesItsDefinitionsFromTheComponent) {
    TCVXDatabase mem;
    // The table finds this database by name, as with "agenda", but it gets no file name or
    // password.
    mem.SetDatabaseName(u"MEMORY");
    mem.Temporary = true;
    auto t = Days();
    t->SetDatabaseName(u"MEMORY");
    t->SetInMemory(true);
    t->CreateTable();
    t->SetIndexName(u"main");
    t->Open();
    InsertRow(*t, kMar5, u"train", 18);
    InsertRow(*t, kMarch1, u"breakfast", 7);
    EXPECT_EQ(Notes(*t), (std::vector<std::string>{"breakfast", "train"}));
    EXPECT_TRUE(t->FindKey({Day(kMar5)}));
    EXPECT_EQ(t->FieldByName(u"Hour").AsInteger(), 18);
    // File is the path the other tests store their database under.
    EXPECT_FALSE(std::filesystem::exists(File)) << "nothing of it goes to disk";
}
