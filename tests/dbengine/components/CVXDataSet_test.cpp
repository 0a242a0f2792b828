// The dataset component over the calendar's "days" table, created through
// the local cursor on a MEMORY database and on a disk file: insert, edit,
// delete, navigation and reopening; the date and time conversions; bookmarks;
// read-only datasets and the error codes of the edit steps.
#include "dbengine/components/CVXDataSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXEngineError.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/data/DBConsts.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/components/ComponentsTestSupport.h"
#include "tests/dbengine/components/ScriptedDialogs.h"
#include "tests/dbengine/core/CoreTestSupport.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace {

using namespace dbengine;

// Runs the callable and turns its outcome into text: an engine exception becomes "(engine error
// N)", a dataset-layer error gives its message, and no exception gives an empty string. An
// expected message therefore also proves which layer raised it. Exceptions of other types pass
// through to the test.
template <class F>
std::string DatabaseErrorOf(F&& f) {
    try {
        f();
    } catch (const ECVXException& e) {
        return "(engine error " + std::to_string(e.NativeError()) + ")";
    } catch (const ::data::EDatabaseError& e) {
        return e.Message();
    }
    return {};
}

// String columns in this file pass a Size; the other types leave it at 0.
TCVXFieldDef& Field(TCVXFieldDefs& Defs, const std::string& Name, TCVXAdvancedFieldType Type, std::int32_t Size = 0) {
    return coretest::AddField(Defs, Name, Type, Size);
}

void Index(TCVXIndexDefs& Defs, const std::string& Name, const char16_t* Column) { coretest::AddIndex(Defs, Name, Column); }

// A table dataset as the table component will be: a local cursor over one
// table, ordered by an index when one is named.
class TTestTable : public TCVXDataSet {
public:
    // Closing belongs in this destructor: once it has finished, virtual calls no longer reach the
    // overrides of this class, so a base destructor could not rely on them.
    ~TTestTable() override { Close(); }
    rtl::String TableName = u"days";
    // An empty name leaves the cursor without an index; tests on tables created without indexes
    // clear it before opening.
    rtl::String IndexName = u"main";
    int HandlesCreated = 0;
    // Makes CreateHandle return null, which lets a test drive the path of an opening that gets no
    // cursor.
    bool NoHandle = false;

    // The edit steps as the framework's record-adding and posting call them.
    void AddRecordNow() { InternalAddRecord(ActiveBuffer(), true); }
    // Goes round the public Post, so the checks inside the step can be reached while browsing or
    // closed.
    void PostNow() { InternalPost(); }
    void DeleteNow() { InternalDelete(); }

protected:
    // Builds the cursor in a fixed order: session, table name and read-only flag go in before the
    // table is opened, because opening works from them. The flag is copied here, so the cursor
    // gets the value the dataset has at opening time. Ownership passes to the caller.
    std::unique_ptr<TCVXCursor> CreateHandle() override {
        if (NoHandle) return nullptr;
        ++HandlesCreated;
        auto c = std::make_unique<TCVXLocalCursor>();
        c->Session = Database()->Handle();
        c->TableName = TableName;
        c->ReadOnly = ReadOnly();
        c->OpenTableByFieldDefs({}, {}, {});
        c->InternalInitFieldDefs();
        // The index is chosen last, on a table that is already open and has its field definitions.
        if (!IndexName.empty()) c->SetIndexName(IndexName);
        return c;
    }
};

// The parameter picks the storage: false runs a test in memory, true on a disk file. SetUp gives
// every test an open database with an empty "days" table.
class DataSetComponent : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Db = componenttest::OpenTestDatabase(OnDisk(), Dir, u"agenda");
        // Column order matters: tests address Day as field 0 and Note as field 1, and expect ten
        // fields in all.
        CreateTable(u"days", [](TCVXFieldDefs& f, TCVXIndexDefs& i) {
            Field(f, "Day", aftDate);
            Field(f, "Note", aftString, 255);
            Field(f, "Color", aftInteger);
            Field(f, "Alarm", aftInteger);
            Field(f, "Bold", aftBoolean);
            Field(f, "Italic", aftBoolean);
            Field(f, "Hour", aftInteger);
            Field(f, "Min", aftInteger);
            Field(f, "LHour", aftInteger);
            Field(f, "LMin", aftInteger);
            Index(i, "main", u"Day");
        });
    }
    // The dataset goes first, since its cursor works on the session handle that belongs to the
    // database.
    void TearDown() override {
        Days.reset();
        Db.reset();
    }
    bool OnDisk() const { return GetParam(); }
    // Creates a table below the component layer, through a cursor on the database's handle, so the
    // database has to be open. Define fills both definition lists; an index list left empty makes
    // a table without an index, as "times" and "notes" do. The cursor is gone when the method
    // returns, before a dataset opens the table.
    template <class F>
    void CreateTable(const rtl::String& Name, F&& Define) {
        TCVXFieldDefs fields;
        TCVXIndexDefs indexes;
        Define(fields, indexes);
        TCVXLocalCursor c;
        c.Session = Db->Handle();
        c.TableName = Name;
        c.CreateTable(fields, indexes, TCVXConstraintDefs());
    }
    // Replaces the fixture's dataset. The assignment destroys the previous one, which closes it,
    // so a reference from an earlier call dangles afterwards. The read-only flag is set before
    // Open because CreateHandle hands it to the cursor.
    TTestTable& OpenDays(bool ReadOnly = false) {
        Days = std::make_unique<TTestTable>();
        Days->SetDatabaseName(Db->DatabaseName());
        Days->SetReadOnly(ReadOnly);
        Days->Open();
        return *Days;
    }
    // Sets five of the ten columns. Alarm, Italic, Min, LHour and LMin are left alone, and tests
    // rely on Alarm then reading as NULL.
    static void InsertDay(TTestTable& t, rtl::TDateTime Day, const rtl::String& Note, int Hour) {
        t.Insert();
        t.FieldByName(u"Day").SetAsDateTime(Day);
        t.FieldByName(u"Note").SetAsString(Note);
        t.FieldByName(u"Color").SetAsInteger(0xFF00);
        t.FieldByName(u"Bold").SetAsBoolean(true);
        t.FieldByName(u"Hour").SetAsInteger(Hour);
        t.Post();
    }
    // Walks the whole dataset in its current order and leaves it at the end, so callers reposition
    // before they read a field. An empty dataset gives an empty list.
    static std::vector<std::string> Notes(TTestTable& t) {
        std::vector<std::string> r;
        for (t.First(); !t.Eof(); t.Next()) r.push_back(rtl::U8(t.FieldByName(u"Note").AsString()));
        return r;
    }

    // Members are destroyed in reverse order: Days, Db, Dir, Scope. The dataset and database are
    // thus gone before the directory object and the component scope they were created under.
    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"dataset"};
    std::unique_ptr<TCVXDatabase> Db;
    std::unique_ptr<TTestTable> Days;
};

// This day is 738946 in the engine's count, the number the conversion cases below expect.
const rtl::TDateTime kMar1 = rtl::EncodeDate(2024, 3, 1);
const rtl::TDateTime kMar2 = rtl::EncodeDate(2024, 3, 2);
const rtl::TDateTime kMar3 = rtl::EncodeDate(2024, 3, 3);

}  // namespace

TEST_P(DataSetComponent, InsertEditDeleteNavigateAndReopen) {
    TTestTable& t = OpenDays();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.FieldCount(), 10);
    EXPECT_EQ(t.BookmarkSize(), 7);
    // The cursor's record is seven bytes longer than the size the dataset reports.
    EXPECT_EQ(t.RecordSize(), t.Handle()->RecordSize - 7);
    EXPECT_EQ(t.IndexFieldCount(), 1);
    // The index map counts fields from 1, so Day is 1 here, while GetDef and GetFieldValue count
    // from 0.
    EXPECT_EQ(t.IndexFieldMap().at(0), 1);
    EXPECT_EQ(t.KeySize(), t.Handle()->VisibleFieldDefs.GetDef(0).MemoryDataSize);

    // Rows go in as third, first, second; reading them back as first, second, third shows the
    // index order at work and not the order of insertion.
    InsertDay(t, kMar3, u"third", 9);
    InsertDay(t, kMar1, u"first", 7);
    // The cursor stands on the row just posted.
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"first");
    t.Insert();
    // A row being inserted has no record number until it is posted, which RecNo reports as -1.
    EXPECT_EQ(t.RecNo(), -1);
    t.FieldByName(u"Day").SetAsDateTime(kMar2);
    t.FieldByName(u"Note").SetAsString(u"second");
    t.Post();
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(Notes(t), (std::vector<std::string>{"first", "second", "third"}));

    // Navigation in index order, record numbers from 1.
    t.First();
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(t.FieldByName(u"Day").AsDateTime(), kMar1);
    EXPECT_EQ(t.FieldByName(u"Hour").AsInteger(), 7);
    EXPECT_TRUE(t.FieldByName(u"Bold").AsBoolean());
    EXPECT_TRUE(t.FieldByName(u"Alarm").IsNull());
    t.Last();
    EXPECT_EQ(t.RecNo(), 3);
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"third");
    t.Prior();
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"second");
    // From "second" the first Next reaches "third"; the next one finds no further row and sets
    // Eof.
    t.Next();
    t.Next();
    EXPECT_TRUE(t.Eof());
    t.SetRecNo(2);
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"second");

    // A cancelled insert leaves nothing; a cancelled edit leaves the old values.
    t.Insert();
    // Eleventh of March, a date no stored row has, so a row left behind by the cancel would raise
    // the count to 4.
    t.FieldByName(u"Day").SetAsDateTime(kMar1 + 10);
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 3);
    t.SetRecNo(2);
    t.Edit();
    t.FieldByName(u"Note").SetAsString(u"changed then cancelled");
    t.Cancel();
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"second");

    t.Edit();
    t.FieldByName(u"Note").SetAsString(u"second, edited");
    // Alarm was NULL until now, so this edit also covers a column going from NULL to a value that
    // must survive reopening.
    t.FieldByName(u"Alarm").SetAsInteger(15);
    t.Post();
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"second, edited");

    // Deleting the first row leaves the dataset on its successor, so the edited row is current
    // without a move.
    t.First();
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"second, edited");

    // Closing while editing cancels the edit.
    t.Edit();
    t.FieldByName(u"Note").SetAsString(u"lost");
    t.Close();
    EXPECT_EQ(t.State(), data::dsInactive);
    // Nothing calls Open on the database after this; opening the dataset has to connect it again
    // by itself.
    if (OnDisk()) Db->Close();  // the next opening reads the file again

    // The earlier dataset is destroyed here, so t must not be used from this point on.
    TTestTable& again = OpenDays();
    EXPECT_EQ(again.RecordCount(), 2);
    EXPECT_EQ(Notes(again), (std::vector<std::string>{"second, edited", "third"}));
    again.First();
    EXPECT_EQ(again.FieldByName(u"Day").AsDateTime(), kMar2);
    EXPECT_EQ(again.FieldByName(u"Alarm").AsInteger(), 15);
}

// Rows written straight through the cursor are stored as posted rows are:
// the fields set, the others NULL, in index order among the others; the
// dataset then stands on its first row and edits as usual.
TEST_P(DataSetComponent, DirectRowsAreStoredAsPostedRows) {
    TTestTable& t = OpenDays();
    // One row posted the usual way gives the direct rows something to be sorted around: one
    // belongs after it and one before.
    InsertDay(t, kMar2, u"second", 8);
    t.First();
    ASSERT_TRUE(t.CanWriteDirectRows());
    const struct {
        rtl::TDateTime Day;
        const char16_t* Note;
    } rows[] = {{kMar3, u"third"}, {kMar1, u"first"}};
    // Each row is bracketed by BeginDirectRow and PostDirectRow, and EndDirectRows closes the
    // whole run once. Values are given in the engine's own form, hence the date conversion, and
    // fields are addressed from 0.
    for (const auto& row : rows) {
        t.BeginDirectRow();
        TCVXVariant day, note;
        day.SetAsCVXDate(TCVXDataSet::DateTimeToEngineDate(row.Day));
        note.SetAsWideString(row.Note);
        t.SetFieldValue(day, 0, false);
        t.SetFieldValue(note, 1, false);
        t.PostDirectRow();
    }
    t.EndDirectRows();
    EXPECT_EQ(t.State(), data::dsBrowse);
    // The dataset was on "second" when the run began. Standing on "first", a row written directly,
    // shows that it was repositioned and its buffer read again.
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"first");
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(Notes(t), (std::vector<std::string>{"first", "second", "third"}));
    t.First();
    EXPECT_EQ(t.FieldByName(u"Day").AsDateTime(), kMar1);
    // Hour and Bold were never set in the direct rows; they must be NULL and not carry over the 8
    // and True of the row posted before.
    EXPECT_TRUE(t.FieldByName(u"Hour").IsNull());
    EXPECT_TRUE(t.FieldByName(u"Bold").IsNull());
    t.Edit();
    t.FieldByName(u"Hour").SetAsInteger(6);
    t.Post();
    EXPECT_EQ(t.FieldByName(u"Hour").AsInteger(), 6);

    // Not while the dataset edits a row, nor on a read-only one.
    t.Insert();
    EXPECT_FALSE(t.CanWriteDirectRows());
    t.Cancel();
    // This call replaces the dataset behind t, so it has to stay the last use of the fixture's
    // table in this test.
    EXPECT_FALSE(OpenDays(true).CanWriteDirectRows());
}

TEST_P(DataSetComponent, JoinsTheDatabaseWhileOpenAndIsClosedWithIt) {
    TTestTable& t = OpenDays();
    EXPECT_EQ(t.Database(), Db.get());
    EXPECT_EQ(Db->DataSetCount(), 1);
    EXPECT_EQ(t.DBFlags(), 1);
    EXPECT_EQ(&t.DBSession(), Db->Session());
    // Closing the datasets detaches them but keeps the connection: the dataset loses its database
    // pointer and its flags fall from 1 to 0, while the database stays connected.
    Db->CloseDataSets();
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.Database(), nullptr);
    EXPECT_EQ(Db->DataSetCount(), 0);
    EXPECT_EQ(t.DBFlags(), 0);
    EXPECT_TRUE(Db->Connected());

    // Name checks and what follows them.
    t.Open();
    EXPECT_EQ(DatabaseErrorOf([&] { t.SetDatabaseName(u"other"); }),
              "Cannot perform this operation on an open dataset");
    t.Close();
    // On a closed dataset the name takes effect at once: "memory" turns InMemory on and clearing
    // the name turns it off again, without an opening in between.
    t.SetDatabaseName(u"memory");
    EXPECT_TRUE(t.InMemory());
    t.SetDatabaseName(u"");
    EXPECT_FALSE(t.InMemory());
    EXPECT_EQ(DatabaseErrorOf([&] { t.Open(); }), "DatabaseName property is blank");
    t.SetDatabaseName(Db->DatabaseName());
    // Code 20001 stands for an opening that got no cursor. By then the dataset has already joined
    // the database, so the failure path must also take it off the database's list.
    t.NoHandle = true;
    EXPECT_EQ(storagetest::CodeOf([&] { t.Open(); }), 20001);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(Db->DataSetCount(), 0);  // the failed opening released the database
    // Switched back first, so that the next failure can come from the unknown session and not from
    // the null handle.
    t.NoHandle = false;
    t.SetSessionName(u"no such session");
    EXPECT_EQ(storagetest::CodeOf([&] { t.Open(); }), 20002);
    // The trailing space is part of the returned text.
    EXPECT_EQ(TCVXDataSet::CurrentVersion(), u"7.40 ");
}

TEST_P(DataSetComponent, BookmarksCompareRestoreAndValidate) {
    TTestTable& t = OpenDays();
    InsertDay(t, kMar1, u"first", 1);
    InsertDay(t, kMar2, u"second", 2);
    InsertDay(t, kMar3, u"third", 3);
    t.First();
    // A bookmark is a seven-byte value held apart from the dataset, so it can be compared and used
    // after the dataset has moved on.
    const data::TBookmark b1 = t.GetBookmark();
    t.Last();
    const data::TBookmark b3 = t.GetBookmark();
    ASSERT_EQ(b1.size(), 7u);
    EXPECT_LT(t.CompareBookmarks(b1, b3), 0);
    EXPECT_GT(t.CompareBookmarks(b3, b1), 0);
    EXPECT_EQ(t.CompareBookmarks(b1, b1), 0);
    // An empty bookmark sorts after a real one, whichever side it is on, and two empty ones are
    // equal.
    EXPECT_EQ(t.CompareBookmarks(b1, {}), -1);
    EXPECT_EQ(t.CompareBookmarks({}, b1), 1);
    EXPECT_EQ(t.CompareBookmarks({}, {}), 0);

    t.GotoBookmark(b1);
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"first");
    t.GotoBookmark(b3);
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"third");
    EXPECT_TRUE(t.BookmarkValid(b1));
    EXPECT_FALSE(t.BookmarkValid({}));
    // Asking moved nothing.
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"third");
    // Moving back from "third" to "second" checks the cursor's own position after the validity
    // test, not just the record still in the buffer.
    t.Prior();
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"second");

    // No bookmark while inserting.
    t.Insert();
    EXPECT_TRUE(t.GetBookmark().empty());
    t.Cancel();

    t.GotoBookmark(b1);
    // Deleting a row makes its bookmark invalid. The dataset moves on to "second", and the
    // following Next must reach "third" without skipping a row.
    t.Delete();
    EXPECT_FALSE(t.BookmarkValid(b1));
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"second");
    t.Next();
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"third");
}

TEST_P(DataSetComponent, ReadOnlyDatasetsRefuseEditsWithTheirCodes) {
    {
        // The row is written through a writable dataset first; the block ends the life of that
        // reference before OpenDays replaces the object.
        TTestTable& t = OpenDays();
        InsertDay(t, kMar1, u"kept", 1);
        t.Close();
    }
    TTestTable& t = OpenDays(true);
    ASSERT_EQ(t.RecordCount(), 1);
    EXPECT_FALSE(t.CanModify());
    // Insert and Edit stop before the cursor.
    EXPECT_EQ(DatabaseErrorOf([&] { t.Insert(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(DatabaseErrorOf([&] { t.Edit(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(t.State(), data::dsBrowse);
    // Unlike Insert and Edit, Delete is refused by the engine layer and so gives a code: 10069 for
    // read-only, where 10068 below means closed.
    EXPECT_EQ(storagetest::CodeOf([&] { t.Delete(); }), 10069);
    EXPECT_EQ(t.RecordCount(), 1);

    // Turned read-only in the middle of an edit: the post is refused and the row stays.
    t.Close();
    t.SetReadOnly(false);
    t.Open();
    t.Edit();
    t.FieldByName(u"Note").SetAsString(u"not written");
    // The cursor was opened while the flag was still false, so this covers a dataset whose flag
    // changes after CreateHandle has copied it.
    t.SetReadOnly(true);
    EXPECT_EQ(storagetest::CodeOf([&] { t.Post(); }), 10032);
    // Drops the refused edit before the flag is reset, so that closing and reopening shows what is
    // really stored.
    t.Cancel();
    t.SetReadOnly(false);
    t.Close();
    t.Open();
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"kept");

    // The checks of posting, adding and deleting, in their order.
    EXPECT_EQ(storagetest::CodeOf([&] { t.PostNow(); }), 10030);
    EXPECT_EQ(storagetest::CodeOf([&] { t.AddRecordNow(); }), 10076);
    t.Insert();
    t.SetReadOnly(true);
    EXPECT_EQ(storagetest::CodeOf([&] { t.AddRecordNow(); }), 10077);
    t.SetReadOnly(false);
    t.FieldByName(u"Day").SetAsDateTime(kMar2);
    // The step stores the row itself, while the dataset is still inserting. The Cancel that
    // follows ends the insert state but does not take the row back, so the count goes from 1 to 2.
    t.AddRecordNow();
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 2);
    t.Close();
    EXPECT_EQ(storagetest::CodeOf([&] { t.PostNow(); }), 10029);
    EXPECT_EQ(storagetest::CodeOf([&] { t.AddRecordNow(); }), 10075);
    EXPECT_EQ(storagetest::CodeOf([&] { t.DeleteNow(); }), 10068);

    // Writing a field outside the edit states.
    t.Open();
    // Code 10007 refuses a field write in browse state; writing a calculated field outside its
    // calculation gives the same code further down.
    EXPECT_EQ(storagetest::CodeOf([&] { t.FieldByName(u"Note").SetAsString(u"x"); }), 10007);
}

TEST_P(DataSetComponent, KeyEditingTakesOnlyIndexFields) {
    TTestTable& t = OpenDays();
    // SetTempState returns the state it replaces, which has to be handed to RestoreState before
    // the dataset is used normally again. Day is the single column of "main", so in key state it
    // can be written and read back while Note is refused.
    const data::TDataSetState old = t.SetTempState(data::dsSetKey);
    t.FieldByName(u"Day").SetAsDateTime(kMar1);
    EXPECT_EQ(t.FieldByName(u"Day").AsDateTime(), kMar1);
    try {
        t.FieldByName(u"Note").SetAsString(u"x");
        // Reached when the write above did not throw, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "a non-index field was taken";
    } catch (const ECVXException& e) {
        EXPECT_EQ(e.NativeError(), 20019);
        EXPECT_NE(e.Message().find("Field Note is not in the current index"), std::string::npos) << e.Message();
    }
    t.RestoreState(old);
}

TEST_P(DataSetComponent, DatesAndTimesReachTheEngineInItsForm) {
    CreateTable(u"times", [](TCVXFieldDefs& f, TCVXIndexDefs&) {
        Field(f, "D", aftDate);
        Field(f, "T", aftTime);
        Field(f, "DT", aftDateTime);
    });
    TTestTable t;
    t.TableName = u"times";
    t.IndexName = u"";
    t.SetDatabaseName(Db->DatabaseName());
    t.Open();
    // D, T and DT are what the fields are given; Day, Ms and Stamp are what the engine must then
    // hold in the date, time and timestamp columns.
    struct Case {
        rtl::TDateTime D, T, DT;
        std::int32_t Day, Ms;
        TCVXDateTime Stamp;
    };
    // Engine days count from 693594 for value 0, and times are milliseconds of the day: 0.5 gives
    // 43200000. For -1.25 the whole part -1 gives day 693593, and the fraction counts forward as
    // 0.25 of a day, 21600000 ms, which is 06:00.
    const Case cases[] = {
        {0.0, 0.5, 0.5, 693594, 43200000, {693594, 43200000}},
        {kMar1, rtl::EncodeTime(23, 59, 59, 999), kMar1 + 0.25, 738946, 86399999, {738946, 21600000}},
        {-1.25, 0.75, -1.25, 693593, 64800000, {693593, 21600000}},
    };
    for (const Case& c : cases) {
        t.Insert();
        t.FieldByName(u"D").SetAsDateTime(c.D);
        t.FieldByName(u"T").SetAsDateTime(c.T);
        t.FieldByName(u"DT").SetAsDateTime(c.DT);
        t.Post();
        TCVXVariant v;
        // Reads the stored engine value beside the field's conversion. A mistake made the same way
        // in both directions would cancel out in the field checks below, but not here.
        t.GetFieldValue(v, 0, false);
        EXPECT_EQ(v.AsCVXDate(), c.Day) << c.D;
        t.GetFieldValue(v, 1, false);
        EXPECT_EQ(v.AsCVXTime(), c.Ms) << c.T;
        t.GetFieldValue(v, 2, false);
        EXPECT_EQ(v.AsCVXDateTime(), c.Stamp) << c.DT;
        // The date column drops the time part toward zero: -1.25 comes back as -1, not -2.
        EXPECT_EQ(t.FieldByName(u"D").AsDateTime(), std::trunc(c.D));
        EXPECT_DOUBLE_EQ(t.FieldByName(u"T").AsDateTime(), c.T);
        EXPECT_DOUBLE_EQ(t.FieldByName(u"DT").AsDateTime(), c.DT);
    }
}

TEST_P(DataSetComponent, BlobFieldsGoThroughTheCursorsBlobStreams) {
    CreateTable(u"notes", [](TCVXFieldDefs& f, TCVXIndexDefs&) {
        Field(f, "Id", aftInteger);
        Field(f, "Text", aftMemo);
        Field(f, "Wide", aftWideMemo);
        Field(f, "Data", aftBlob);
    });
    // Longer than 65535, so a length kept in 16 bits could not hold it.
    const std::string big(70000, 'x');
    // Zero bytes at the start and at the end show that the length is carried along and not found
    // by a terminator.
    const data::TBytes bytes{0, 1, 2, 255, 0};
    {
        TTestTable t;
        t.TableName = u"notes";
        t.IndexName = u"";
        t.SetDatabaseName(Db->DatabaseName());
        t.Open();
        EXPECT_EQ(t.FieldByName(u"Text").DataType(), data::ftMemo);
        t.Insert();
        t.FieldByName(u"Id").SetAsInteger(1);
        t.FieldByName(u"Text").SetAsString(rtl::AnsiToUnicode(big));
        t.FieldByName(u"Wide").SetAsString(u"\u00e9t\u00e9 \u65e5\u672c");
        t.FieldByName(u"Data").SetAsBytes(bytes);
        // Readable before the post.
        EXPECT_EQ(t.FieldByName(u"Data").AsBytes(), bytes);
        t.Post();
        // A row whose memo and blob fields are never touched, to be read back as NULL and not as
        // empty content.
        t.Insert();
        t.FieldByName(u"Id").SetAsInteger(2);
        t.Post();
        t.Close();
    }
    if (OnDisk()) Db->Close();
    TTestTable t;
    t.TableName = u"notes";
    t.IndexName = u"";
    t.SetDatabaseName(Db->DatabaseName());
    t.Open();
    ASSERT_EQ(t.RecordCount(), 2);
    // Without an index the test does not count on row order and tells the rows apart by Id. The
    // loop needs no First, because opening leaves the dataset on its first row.
    for (; !t.Eof(); t.Next()) {
        if (t.FieldByName(u"Id").AsInteger() == 2) {
            EXPECT_TRUE(t.FieldByName(u"Text").IsNull());
            EXPECT_TRUE(t.FieldByName(u"Data").IsNull());
            continue;
        }
        EXPECT_EQ(rtl::U8(t.FieldByName(u"Text").AsString()), big);
        EXPECT_EQ(t.FieldByName(u"Wide").AsString(), u"\u00e9t\u00e9 \u65e5\u672c");
        EXPECT_EQ(t.FieldByName(u"Data").AsBytes(), bytes);
        // Value-level access carries the whole content.
        TCVXVariant v;
        t.GetFieldValue(v, 3, true);
        ASSERT_FALSE(v.IsNull());
        EXPECT_EQ(v.DataType(), bftBlob);
        // The variant gives a raw pointer and a byte count, so the content is rebuilt from that
        // range before it is compared.
        EXPECT_EQ(data::TBytes(static_cast<const std::uint8_t*>(v.pData()),
                               static_cast<const std::uint8_t*>(v.pData()) + v.DataSize()),
                  bytes);
        t.Edit();
        const data::TBytes other{9, 8, 7};
        // Replaces five bytes with three, so a length left over from the old content would show in
        // the comparison after it.
        v.SetData(other.data(), 3, bftBlob, true);
        t.SetFieldValue(v, 3, false);
        EXPECT_EQ(t.FieldByName(u"Data").AsBytes(), other);
        t.FieldByName(u"Text").SetAsString(u"short now");
        // Clears the blob that was just set in the same edit; the last change wins, so the posted
        // field is NULL.
        t.FieldByName(u"Data").Clear();
        t.Post();
        EXPECT_EQ(t.FieldByName(u"Text").AsString(), u"short now");
        EXPECT_TRUE(t.FieldByName(u"Data").IsNull());
    }
}

TEST_P(DataSetComponent, CalculatedFieldsLiveInTheirOwnSlots) {
    {
        // Stores the rows through an ordinary dataset first; the one under test then opens the
        // same table with a field list of its own.
        TTestTable& t = OpenDays();
        InsertDay(t, kMar1, u"first", 7);
        InsertDay(t, kMar2, u"second", 9);
        t.Close();
    }
    TTestTable t;
    t.SetDatabaseName(Db->DatabaseName());
    // Fields added before opening replace the automatic list. Three of the table's ten columns are
    // bound and three calculated fields join them, hence the field count of 6.
    t.Fields().Add(data::CreateFieldForType(data::ftDate, 0, u"Day"));
    t.Fields().Add(data::CreateFieldForType(data::ftString, 255, u"Note"));
    t.Fields().Add(data::CreateFieldForType(data::ftInteger, 0, u"Hour"));
    auto label = data::CreateFieldForType(data::ftString, 8, u"Label");
    // The kind is set before the field is moved into the list, because the local pointer is empty
    // afterwards.
    label->FieldKind = data::fkCalculated;
    t.Fields().Add(std::move(label));
    auto minutes = data::CreateFieldForType(data::ftInteger, 0, u"Minutes");
    minutes->FieldKind = data::fkCalculated;
    t.Fields().Add(std::move(minutes));
    auto when = data::CreateFieldForType(data::ftDateTime, 0, u"When");
    when->FieldKind = data::fkCalculated;
    t.Fields().Add(std::move(when));
    // Runs for a row when its calculated values are needed. Hour 7 gives 7 * 60 = 420 minutes and
    // noon of the row's day. Hour 9 returns early, which leaves Minutes and When without a value.
    t.OnCalcFields = [](data::TDataSet& d) {
        d.FieldByName(u"Label").SetAsString(d.FieldByName(u"Note").AsString() + u"!");
        if (d.FieldByName(u"Hour").AsInteger() > 8) return;  // Minutes and When stay empty
        d.FieldByName(u"Minutes").SetAsInteger(d.FieldByName(u"Hour").AsInteger() * 60);
        d.FieldByName(u"When").SetAsDateTime(d.FieldByName(u"Day").AsDateTime() + 0.5);
    };
    t.Open();
    EXPECT_GT(t.CalcFieldsSize(), 0);
    EXPECT_EQ(t.FieldCount(), 6);
    EXPECT_EQ(t.FieldByName(u"Label").AsString(), u"first!");
    EXPECT_EQ(t.FieldByName(u"Minutes").AsInteger(), 420);
    EXPECT_EQ(t.FieldByName(u"When").AsDateTime(), kMar1 + 0.5);
    t.Next();
    EXPECT_EQ(t.FieldByName(u"Label").AsString(), u"second!");
    // The slots have to be emptied between rows; otherwise the 420 computed for the first row
    // would still show here.
    EXPECT_TRUE(t.FieldByName(u"Minutes").IsNull());
    EXPECT_TRUE(t.FieldByName(u"When").IsNull());
    // Recomputed after a post; the stored row is untouched by the slots.
    t.Edit();
    // The limit is "greater than 8", so 8 itself is calculated again and gives 480, where this row
    // had no minutes before.
    t.FieldByName(u"Hour").SetAsInteger(8);
    t.FieldByName(u"Note").SetAsString(u"longer than eight");
    t.Post();
    EXPECT_EQ(t.FieldByName(u"Label").AsString(), u"longer t");  // cut to the field's size
    EXPECT_EQ(t.FieldByName(u"Minutes").AsInteger(), 480);
    EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"longer than eight");
    // Calculated fields are written only while calculating.
    EXPECT_EQ(storagetest::CodeOf([&] { t.FieldByName(u"Minutes").SetAsInteger(1); }), 10007);
}

TEST_P(DataSetComponent, FindsADatabaseMeantForASessionMadeAfterIt) {
    Db->Close();
    Db->SetSessionName(u"Second");  // no such session yet: it stays in the default one
    ASSERT_TRUE(Db->Session()->IsDefault());
    TCVXSession second;
    // The session takes the name after the database has already asked for it, which is the order
    // this test is about.
    second.SetSessionName(u"Second");
    TTestTable t;
    t.SetSessionName(u"Second");
    t.SetDatabaseName(Db->DatabaseName());
    // The database is still listed under the default session and is closed. Opening the dataset
    // must find it there by name, move it to the named session and connect it.
    t.Open();
    EXPECT_EQ(t.Database(), Db.get());
    EXPECT_EQ(Db->Session(), &second);
    EXPECT_EQ(&t.DBSession(), &second);
    EXPECT_EQ(t.RecordCount(), 0);
    t.Close();
    // The fixture would keep the database until TearDown, but the session is a local and ends with
    // this function, which would leave the database pointing at a destroyed object.
    Db.reset();  // before its session goes
}

// Every fixed-size type reads back through its field as the engine stored
// it: the extremes of each integer type with their sign (or without, for the
// unsigned ones), a single widened exactly, dates and times in the platform's
// form, a nonzero logical as True, and NULL in each column as NULL.
TEST_P(DataSetComponent, FixedSizeValuesReadBackThroughTheirFields) {
    CreateTable(u"fixed", [](TCVXFieldDefs& f, TCVXIndexDefs&) {
        // The position in this list is the number used by the switches and the expected values
        // below, so a new type has to be added in all of them at the same place.
        for (const auto& [name, type] : std::initializer_list<std::pair<const char*, TCVXAdvancedFieldType>>{
                 {"I8", aftShortint}, {"I16", aftSmallint}, {"I32", aftInteger}, {"I64", aftLargeint},
                 {"U8", aftByte}, {"U16", aftWord}, {"U32", aftCardinal}, {"F4", aftSingle}, {"F8", aftDouble},
                 {"CUR", aftCurrency}, {"EXT", aftExtended}, {"B", aftBoolean}, {"D", aftDate}, {"T", aftTime},
                 {"DT", aftDateTime}})
            Field(f, name, type);
    });
    TTestTable t;
    t.TableName = u"fixed";
    t.IndexName = u"";
    t.SetDatabaseName(Db->DatabaseName());
    t.Open();
    ASSERT_EQ(t.FieldCount(), 15);
    // Written as the engine's own values, beside the dataset's write path.
    const auto row = [&](const std::function<void(int, TCVXVariant&)>& Set) {
        t.Insert();
        for (int i = 0; i < t.FieldCount(); ++i) {
            TCVXVariant v;
            Set(i, v);
            t.SetFieldValue(v, i, false);
        }
        t.Post();
    };
    // Row 0 holds the low ends: the smallest signed values, zero for the unsigned types, negative
    // fractions, day 1, and a timestamp before the zero date, where day and time have opposite
    // signs.
    row([](int i, TCVXVariant& v) {
        switch (i) {
            case 0: v.SetAsShortint(-128); break;
            case 1: v.SetAsSmallint(-32768); break;
            case 2: v.SetAsInteger(INT32_MIN); break;
            case 3: v.SetAsInt64(INT64_MIN); break;
            case 4: v.SetAsByte(0); break;
            case 5: v.SetAsWord(0); break;
            case 6: v.SetAsCardinal(0); break;
            case 7: v.SetAsSingle(-0.1f); break;
            case 8: v.SetAsDouble(-1e308); break;
            case 9: v.SetAsCurrency(-12.3456); break;
            case 10: v.SetAsExtended(-2.5L); break;
            case 11: v.SetAsBoolean(false); break;
            case 12: v.SetAsCVXDate(1); break;
            case 13: v.SetAsCVXTime(0); break;
            default: v.SetAsCVXDateTime({693593, 21600000}); break;
        }
    });
    // Row 1 holds the high ends. The currency value is the largest 64-bit integer with four
    // decimal places, and 4.9e-324 is the smallest positive double, which a detour through a
    // narrower type would turn into zero.
    row([](int i, TCVXVariant& v) {
        switch (i) {
            case 0: v.SetAsShortint(127); break;
            case 1: v.SetAsSmallint(32767); break;
            case 2: v.SetAsInteger(INT32_MAX); break;
            case 3: v.SetAsInt64(INT64_MAX); break;
            case 4: v.SetAsByte(255); break;
            case 5: v.SetAsWord(65535); break;
            case 6: v.SetAsCardinal(4294967295u); break;
            case 7: v.SetAsSingle(3.0e38f); break;
            case 8: v.SetAsDouble(4.9e-324); break;
            case 9: v.SetAsCurrency(922337203685477.5807); break;
            case 10: v.SetAsExtended(1.0L / 3); break;
            case 11: v.SetAsBoolean(true); break;
            case 12: v.SetAsCVXDate(738946); break;
            case 13: v.SetAsCVXTime(86399999); break;
            default: v.SetAsCVXDateTime({738946, 21600000}); break;
        }
    });
    // Row 2 is NULL throughout. The variants carry one of two general types, integer for columns 0
    // to 6 and double for the rest, not the exact type of the column.
    row([](int i, TCVXVariant& v) { v.SetNull(i < 7 ? bftSignedInt32 : bftDouble); });

    using data::TVariant;
    // Holds values for rows 0 and 1. The single is compared as the widened float, because -0.1f
    // widened is not the double -0.1. The extended third is expected rounded to double.
    const std::vector<std::vector<TVariant>> expected = {
        {-128, -32768, INT32_MIN, static_cast<long long>(INT64_MIN), 0, 0, 0, static_cast<double>(-0.1f), -1e308,
         -12.3456, -2.5, false, TVariant::FromDateTime(rtl::EncodeDate(1, 1, 1)), TVariant::FromDateTime(0.0),
         TVariant::FromDateTime(-1.25)},
        {127, 32767, INT32_MAX, static_cast<long long>(INT64_MAX), 255, 65535, 4294967295LL,
         static_cast<double>(3.0e38f), 4.9e-324, 922337203685477.5807, static_cast<double>(1.0L / 3), true,
         TVariant::FromDateTime(kMar1), TVariant::FromDateTime(rtl::EncodeTime(23, 59, 59, 999)),
         TVariant::FromDateTime(kMar1 + 0.25)},
    };
    int r = 0;
    for (t.First(); !t.Eof(); t.Next(), ++r) {
        for (int i = 0; i < t.FieldCount(); ++i) {
            SCOPED_TRACE(rtl::U8(t.Fields()[i].FieldName()) + " of row " + std::to_string(r));
            const TVariant got = t.Fields()[i].Value();
            // The NULL row is handled before the table is indexed, since expected has no third
            // entry.
            if (r == 2) {
                EXPECT_TRUE(got.IsNull());
                EXPECT_TRUE(t.Fields()[i].IsNull());
                continue;
            }
            if (i == 13) {  // a time of day is a fraction: compared to the millisecond
                ASSERT_EQ(got.VarType(), data::varDateTime);
                EXPECT_NEAR(got.AsDateTime(), expected[r][i].AsDateTime(), 0.1 / 86400000);
                continue;
            }
            EXPECT_EQ(got, expected[r][i]) << rtl::U8(got.AsString());
        }
    }
    // Confirms that the loop saw all three rows; with fewer, the comparisons above would have been
    // skipped silently.
    EXPECT_EQ(r, 3);
}

// The generator turns the parameter into a readable suffix, so a failing test shows which storage
// it ran on.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, DataSetComponent, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST(DataSetConversions, EngineDateAndTimeForms) {
    struct Case {
        rtl::TDateTime Value;
        std::int32_t Day, Ms;
    };
    // Times round to the nearest millisecond: 0.4 ms becomes 0 and 0.6 ms becomes 1. In -1.25 the
    // fraction is taken without its sign, so the day is 693594 - 1 and the time 06:00.
    const Case cases[] = {
        {0.0, 693594, 0},                                    // 1899-12-30
        {0.5, 693594, 43200000},                             // 12:00
        {rtl::EncodeDate(2024, 3, 1), 738946, 0},
        {-1.25, 693593, 21600000},                           // 1899-12-29 06:00
        {rtl::EncodeDate(1, 1, 1), 1, 0},
        {rtl::EncodeTime(23, 59, 59, 999), 693594, 86399999},
        {1.0 / 86400000 * 0.4, 693594, 0},                   // under half a millisecond
        {1.0 / 86400000 * 0.6, 693594, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(TCVXDataSet::DateTimeToEngineDate(c.Value), c.Day);
        EXPECT_EQ(TCVXDataSet::DateTimeToEngineTime(c.Value), c.Ms);
        const TCVXDateTime stamp = TCVXDataSet::DateTimeToEngineDateTime(c.Value);
        EXPECT_EQ(stamp, (TCVXDateTime{c.Day, c.Ms}));
        EXPECT_EQ(TCVXDataSet::EngineDateToDateTime(c.Day), std::trunc(c.Value));
        // Rounding to whole milliseconds can lose up to half of one, so the way back is held to
        // that tolerance. The 0.6 ms case returns as 1 ms, which is 0.4 ms off.
        EXPECT_NEAR(TCVXDataSet::EngineDateTimeToDateTime(stamp), c.Value, 0.5 / 86400000);
    }
    EXPECT_EQ(TCVXDataSet::EngineTimeToDateTime(43200000), 0.5);
    // On the way back, the time is taken away from a negative day: 693593 gives -1 and 06:00 gives
    // 0.25, so the result is -1.25. Adding them would give -0.75.
    EXPECT_EQ(TCVXDataSet::EngineDateTimeToDateTime({693593, 21600000}), -1.25);
}

// The calendar's own setting: "agenda" encrypted with Rijndael-256 under the
// module password. Its rows come back only under that password, through the
// prompt when the first one is wrong; a cancelled prompt opens nothing; and
// the file never holds a row's text in the clear.
TEST(EncryptedAgenda, RowsComeBackOnlyUnderItsPassword) {
    // This test does not use the fixture, so it sets up the index factory, the component scope and
    // the dialogs itself.
    InstallBTreeIndexFactory();
    TCVXComponentsScope scope;
    componenttest::TScriptedDialogs dialogs;
    vktest::TTempDir dir{"agenda"};
    const std::filesystem::path file = dir / "agenda.cvx";
    // Makes a new, closed component for the same file each time, so a later block depends on the
    // file and the password it is given, not on state left from an earlier connection. The
    // algorithm is set before the file is created or opened.
    auto agenda = [&](const rtl::String& password) {
        auto db = std::make_unique<TCVXDatabase>();
        db->SetDatabaseName(u"agenda");
        db->SetDatabaseFileName(file.u16string());
        db->SetPassword(password);
        db->CryptoAlgorithm = craRijndael_256;
        return db;
    };
    const rtl::String secret = u"Dentist appointment (keep private)";
    {
        auto db = agenda(u"Sesame-7");
        db->CreateDatabase();
        db->Open();
        TCVXFieldDefs fields;
        TCVXIndexDefs indexes;
        Field(fields, "Day", aftDate);
        Field(fields, "Note", aftString, 255);
        for (const char* name : {"Color", "Alarm"}) Field(fields, name, aftInteger);
        for (const char* name : {"Bold", "Italic"}) Field(fields, name, aftBoolean);
        for (const char* name : {"Hour", "Min", "LHour", "LMin"}) Field(fields, name, aftInteger);
        Index(indexes, "main", u"Day");
        // The table comes from a cursor on the open database, with the same ten columns as the
        // fixture's, and the rows are then written through the component as usual.
        TCVXLocalCursor c;
        c.Session = db->Handle();
        c.TableName = u"days";
        c.CreateTable(fields, indexes, TCVXConstraintDefs());
        TTestTable t;
        t.SetDatabaseName(u"agenda");
        t.Open();
        for (int day = 1; day <= 2; ++day) {
            t.Insert();
            t.FieldByName(u"Day").SetAsDateTime(rtl::EncodeDate(2024, 3, day));
            t.FieldByName(u"Note").SetAsString(day == 1 ? secret : rtl::String(u"second"));
            // Hour is 8 plus the day, so the first row holds 9, the number checked after the
            // reopening.
            t.FieldByName(u"Hour").SetAsInteger(8 + day);
            t.Post();
        }
        t.Close();
        db->Close();
    }
    {
        // The file is read after the database was closed, and in binary mode, so that the bytes
        // are compared as they are stored.
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("Dentist"), std::string::npos) << "a row's text is in the file in the clear";
    }
    {  // A wrong password, then the right one through the prompt: the rows are intact.
        auto db = agenda(u"wrong");
        // The component's own password fails first, then the first answer fails and the second
        // opens the file, which makes two prompts.
        dialogs.Passwords = {rtl::String(u"still wrong"), rtl::String(u"Sesame-7")};
        db->Open();
        EXPECT_EQ(dialogs.PasswordPrompts, 2);
        TTestTable t;
        t.SetDatabaseName(u"agenda");
        t.Open();
        ASSERT_EQ(t.RecordCount(), 2);
        t.First();
        EXPECT_EQ(t.FieldByName(u"Day").AsDateTime(), rtl::EncodeDate(2024, 3, 1));
        EXPECT_EQ(t.FieldByName(u"Note").AsString(), secret);
        EXPECT_EQ(t.FieldByName(u"Hour").AsInteger(), 9);
        t.Next();
        EXPECT_EQ(t.FieldByName(u"Note").AsString(), u"second");
        t.Close();
        db->Close();
    }
    {  // Cancelling the prompt leaves the component closed.
        auto db = agenda(u"wrong");
        // An entry without a value stands for a cancelled prompt. Opening then ends with code
        // 30445, and the component must not be left half open.
        dialogs.Passwords = {std::nullopt};
        EXPECT_EQ(storagetest::CodeOf([&] { db->Open(); }), 30445);
        EXPECT_FALSE(db->Connected());
    }
}
