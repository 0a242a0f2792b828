// The local cursor over the engines a local session reaches: the calendar's
// "days" table end to end on "MEMORY" and on a disk file, table operations and
// their errors, record and table locks between two processes, BLOB streams
// and a temporary index on a disk table.
#include "dbengine/local/CVXLocalCursor.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXVariant.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/core/CoreTestSupport.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace {

using namespace dbengine;
using storagetest::CodeOf;

// Stands in for the cursor's sleeper so that lock retries run without real waiting. The two
// counters let a test state how many waits a refused lock cost and how long they would have taken.
class TNoSleep : public ICVXSleeper {
public:
    void Sleep(std::int32_t Milliseconds) override {
        ++Calls;
        // The sum is 64 bits wide while one wait is 32. The table lock test adds up 89960 ms this
        // way and finishes without waiting for any of it.
        Total += Milliseconds;
    }
    int Calls = 0;
    std::int64_t Total = 0;
};

// Hands back the definition just added so that the caller can go on setting it up. CreateNotes
// sets the BLOB compression through it before the table is created.
TCVXFieldDef& Field(TCVXFieldDefs& Defs, const std::string& Name, TCVXAdvancedFieldType Type, std::int32_t Size = 0) {
    return coretest::AddField(Defs, Name, Type, Size);
}

void Index(TCVXIndexDefs& Defs, const std::string& Name, const char16_t* Column) { coretest::AddIndex(Defs, Name, Column); }

// The calendar's table: ten fields and the index "main" on "Day".
void DaysDefinition(TCVXFieldDefs& Fields, TCVXIndexDefs& Indexes) {
    // The order of these calls fixes the field numbers the tests use: Day is 0, Note 1, Color 2
    // and Hour 6. A field put in between would shift the numbers in InsertDay, FindDay and the
    // checks that read by number.
    Field(Fields, "Day", aftDate);
    Field(Fields, "Note", aftString, 255);
    Field(Fields, "Color", aftInteger);
    Field(Fields, "Alarm", aftInteger);
    Field(Fields, "Bold", aftBoolean);
    Field(Fields, "Italic", aftBoolean);
    Field(Fields, "Hour", aftInteger);
    Field(Fields, "Min", aftInteger);
    Field(Fields, "LHour", aftInteger);
    Field(Fields, "LMin", aftInteger);
    Index(Indexes, "main", u"Day");
}

// A cursor with its record buffers, as a dataset holds it.
struct TOpenCursor {
    // Sets up the cursor but opens nothing, so a test can still change Cursor.Session before Open.
    // The session is held by pointer and must outlive this object, whose destructor closes the
    // table. Without a Sleeper the cursor keeps the one it came with.
    TOpenCursor(TCVXLocalSession& Session, const rtl::String& Table, ICVXSleeper* Sleeper = nullptr) {
        Cursor.Session = &Session;
        Cursor.TableName = Table;
        if (Sleeper) Cursor.Sleeper = Sleeper;
    }
    ~TOpenCursor() { Close(); }
    // The table is opened and its field definitions are read before any buffer is allocated,
    // because the buffer sizes depend on the fields. If opening the table throws, the buffers are
    // not allocated and Close has nothing to free.
    void Open() {
        Cursor.OpenTableByFieldDefs({}, {}, {});
        Cursor.InternalInitFieldDefs();
        Cursor.CurrentRecordBuffer = Cursor.AllocateRecordBuffer();
        Cursor.EditRecordBuffer = Cursor.AllocateRecordBuffer();
        Cursor.KeyBuffer = Cursor.AllocateKeyRecordBuffer();
    }
    void Close() {
        // This guard lets the destructor run after an explicit Close, and after an Open that
        // failed. Without it the three buffers would be freed a second time or without having been
        // allocated.
        if (!Cursor.IsOpen) return;
        Cursor.FreeRecordBuffer(Cursor.CurrentRecordBuffer);
        Cursor.FreeRecordBuffer(Cursor.EditRecordBuffer);
        Cursor.FreeRecordBuffer(Cursor.KeyBuffer);
        Cursor.CloseTable();
    }
    // With a null Buffer the cursor chooses the record buffer to write to, which is what inserts
    // and edits use. FindDay passes KeyBuffer instead, so that the value goes into the search key
    // and leaves the record alone.
    void SetInt(std::int32_t FieldNo, std::int32_t V, std::uint8_t* Buffer = nullptr) {
        TCVXVariant v;
        v.SetAsInteger(V);
        Cursor.SetFieldValue(v, FieldNo, false, Buffer);
    }
    void SetDate(std::int32_t FieldNo, std::int32_t Day, std::uint8_t* Buffer = nullptr) {
        TCVXVariant v;
        v.SetAsCVXDate(Day);
        Cursor.SetFieldValue(v, FieldNo, false, Buffer);
    }
    void SetText(std::int32_t FieldNo, const std::string& S) {
        TCVXVariant v;
        v.SetAsAnsiString(S);
        Cursor.SetFieldValue(v, FieldNo, false);
    }
    std::int32_t Int(std::int32_t FieldNo) {
        TCVXVariant v;
        Cursor.GetFieldValue(v, FieldNo, false);
        return v.AsInteger();
    }
    std::string Text(std::int32_t FieldNo) {
        TCVXVariant v;
        Cursor.GetFieldValue(v, FieldNo, false);
        return v.AsAnsiString();
    }
    std::int32_t Day() {
        TCVXVariant v;
        Cursor.GetFieldValue(v, 0, false);
        return v.AsCVXDate();
    }
    // Inserts one day row.
    void InsertDay(std::int32_t Day, const std::string& Note, std::int32_t Hour) {
        // The current buffer may still hold the last row read or inserted. It is reset first, so
        // that the fields not set below, such as Alarm and Bold, do not carry that row's values
        // into the new one.
        Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer, true);
        SetDate(0, Day);
        SetText(1, Note);
        SetInt(2, 0xFF00);
        SetInt(6, Hour);
        Cursor.InternalInsert();
        Cursor.InternalPost(true);
        // A failed ASSERT_EQ leaves this helper but not the test that called it. The failure is
        // recorded and the test runs on with its next line, so later checks may fail as a
        // consequence.
        ASSERT_EQ(Cursor.ErrorCode, 0) << rtl::U8(Cursor.ErrorMessage);
    }
    // Key search on "main" for the day: stands on and reads the first row of it.
    bool FindDay(std::int32_t Day) {
        // Makes "main" the active index and leaves it so, which matters to whatever the caller
        // reads next. The key buffer is cleared before each search and KeyFieldCount limits the
        // comparison to Day. With two rows on day 740000 the search stands on the one inserted
        // first.
        Cursor.SetIndexName(u"main");
        Cursor.InternalInitKeyBuffer(Cursor.KeyBuffer);
        SetDate(0, Day, Cursor.KeyBuffer);
        Cursor.KeyFieldCount = 1;
        if (!Cursor.FindKey(scEqual)) return false;
        return Cursor.GetRecordBuffer(grmCurrent) == grrOK;
    }
    void BeginEdit() {
        // InternalEdit works on a copy of the row as it was last read, so that copy is made first.
        // RecordBufferSize covers the bookmark as well, so the record id and flag travel with the
        // fields. The outcome is left in Cursor.ErrorCode for the caller to check, since several
        // tests expect the edit to be refused.
        std::memcpy(Cursor.EditRecordBuffer, Cursor.CurrentRecordBuffer,
                    static_cast<std::size_t>(Cursor.RecordBufferSize));
        Cursor.InternalEdit();
    }
    // The notes in index order ("" physical).
    std::vector<std::string> Notes(const char16_t* IndexName = u"main") {
        // InternalFirst stands before the first row, so the first grmNext yields that row. The
        // walk ends behind the last row with IndexName still active. A test that wants to edit
        // afterwards has to find its row again.
        std::vector<std::string> r;
        Cursor.SetIndexName(IndexName);
        Cursor.InternalFirst();
        while (Cursor.GetRecordBuffer(grmNext) == grrOK) r.push_back(Text(1));
        return r;
    }

    TCVXLocalCursor Cursor;
};

// Runs each test twice, with false on the "MEMORY" database and with true on a disk file. Tests
// ask OnDisk() where the two engines are expected to differ.
class LocalCursor : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        InitializeEngine();
        InstallBTreeIndexFactory();
    }
    void TearDown() override {
        // The sessions are destroyed while the engine is still initialized. The cursors are locals
        // of the tests and are gone by now, so no cursor outlives its session.
        Sessions.clear();
        FinalizeEngine();
    }
    bool OnDisk() const { return GetParam(); }

    // On disk the database is created just when its file is not there yet, so a second call opens
    // what the first one left. That is how DaysTableEndToEnd gets at its table again after
    // dropping the first session. On "MEMORY" both parameters are ignored.
    TCVXLocalSession& NewSession(const rtl::String& SessionName = u"", bool Create = true) {
        auto s = std::make_unique<TCVXLocalSession>();
        if (OnDisk()) {
            s->DatabaseName = u"agenda";
            s->DatabaseFileName = (Dir / "agenda.db").u16string();
            s->MultiUser = true;
            s->SessionName = SessionName;
            if (Create && !std::filesystem::exists(Dir / "agenda.db")) s->CreateDatabase();
        } else {
            s->DatabaseName = u"MEMORY";
        }
        s->SetConnected(true);
        // The vector owns the sessions through pointers, so the returned reference stays valid
        // when later calls make the vector grow. It ends with Sessions.clear().
        Sessions.push_back(std::move(s));
        return *Sessions.back();
    }
    void CreateDays(TCVXLocalSession& Session, const rtl::String& Name = u"days") {
        TCVXFieldDefs fields;
        TCVXIndexDefs indexes;
        DaysDefinition(fields, indexes);
        // Creating a table needs a cursor with a session and a table name but not an open one, so
        // a plain cursor without record buffers will do.
        TCVXLocalCursor c;
        c.Session = &Session;
        c.TableName = Name;
        c.CreateTable(fields, indexes, TCVXConstraintDefs());
    }

    // Declared before Sessions and therefore destroyed after them, so the directory object is
    // still there while a session closes its file.
    vktest::TTempDir Dir{"localcursor"};
    std::vector<std::unique_ptr<TCVXLocalSession>> Sessions;
};

TEST_P(LocalCursor, DaysTableEndToEnd) {
    TCVXLocalSession& s = NewSession();
    CreateDays(s);
    ASSERT_TRUE(s.TableExists(u"days"));
    {
        TOpenCursor c(s, u"days");
        c.Open();
        EXPECT_EQ(c.Cursor.FieldDefs.Count(), 10);
        EXPECT_EQ(c.Cursor.BookmarkOffset, c.Cursor.FieldDefs.GetMemoryRecordBufferSize());
        // The six bytes from BookmarkOffset on hold the record id and the byte behind them holds
        // the flag. A key buffer ends before the flag, which makes it one byte shorter than a
        // record buffer.
        EXPECT_EQ(c.Cursor.KeyBufferSize, c.Cursor.BookmarkOffset + 6);
        EXPECT_EQ(c.Cursor.RecordBufferSize, c.Cursor.BookmarkOffset + 7);
        // A fresh record: all ten fields NULL (two bitmap bytes), the rest zero.
        c.Cursor.InternalInitRecord(c.Cursor.CurrentRecordBuffer, false);
        EXPECT_EQ(c.Cursor.CurrentRecordBuffer[0], 0xFF);
        // Ten fields need ten bits. The second byte therefore covers fields 8 and 9 with two bits,
        // and its six spare bits are set as well.
        EXPECT_EQ(c.Cursor.CurrentRecordBuffer[1], 0xFF);
        EXPECT_EQ(c.Cursor.CurrentRecordBuffer[2], 0);

        c.InsertDay(740000, "dentist", 9);
        // The inserted record's id and flag 3 stand at the bookmark.
        EXPECT_EQ(c.Cursor.CurrentRecordBuffer[c.Cursor.BookmarkOffset + 6], 3);
        EXPECT_EQ(c.Cursor.BufferRecordID(c.Cursor.CurrentRecordBuffer), c.Cursor.CurrentRecordID);
        c.InsertDay(739990, "earlier", 10);
        c.InsertDay(740000, "lunch", 13);
        c.InsertDay(740010, "later", 8);
        EXPECT_EQ(c.Cursor.GetRecordCount(), 4);
        // The rows went in as days 740000, 739990, 740000 and 740010. "dentist" and "lunch" share
        // a key and come out in the order they were inserted.
        EXPECT_EQ(c.Notes(), (std::vector<std::string>{"earlier", "dentist", "lunch", "later"}));

        ASSERT_TRUE(c.FindDay(740000));
        EXPECT_EQ(c.Text(1), "dentist");
        EXPECT_EQ(c.Int(6), 9);
        // Day 740001 lies between two stored days, 740000 and 740010. An equal search must report
        // a miss here and not settle on a neighbour.
        EXPECT_FALSE(c.FindDay(740001));

        ASSERT_TRUE(c.FindDay(740010));
        c.BeginEdit();
        ASSERT_EQ(c.Cursor.ErrorCode, 0);
        c.SetText(1, "later, moved");
        // Moving the day from 740010 to 739980 changes the index key, so the row has to go from
        // the last place in "main" to the first. The search for 740010 further down makes sure
        // that the old entry is gone.
        c.SetDate(0, 739980);
        c.Cursor.InternalPost(false);
        ASSERT_EQ(c.Cursor.ErrorCode, 0) << rtl::U8(c.Cursor.ErrorMessage);
        EXPECT_EQ(c.Notes(), (std::vector<std::string>{"later, moved", "earlier", "dentist", "lunch"}));
        EXPECT_FALSE(c.FindDay(740010));

        ASSERT_TRUE(c.FindDay(739990));
        c.Cursor.InternalDelete();
        ASSERT_EQ(c.Cursor.ErrorCode, 0);
        EXPECT_EQ(c.Notes(), (std::vector<std::string>{"later, moved", "dentist", "lunch"}));
    }
    // Reopened (on disk: through a new session and database object).
    if (OnDisk()) {
        Sessions.clear();
    }
    // On disk the reference s died with Sessions.clear(), so it is used here just for "MEMORY",
    // where the same session goes on. The inner block above has already closed the cursor that
    // belonged to it.
    TCVXLocalSession& again = OnDisk() ? NewSession() : s;
    TOpenCursor c(again, u"days");
    c.Open();
    // Four rows were inserted and one was deleted. The edit changed a row in place and adds
    // nothing to the count.
    EXPECT_EQ(c.Cursor.GetRecordCount(), 3);
    EXPECT_EQ(c.Notes(), (std::vector<std::string>{"later, moved", "dentist", "lunch"}));
    ASSERT_TRUE(c.FindDay(739980));
    EXPECT_EQ(c.Int(2), 0xFF00);
}

TEST_P(LocalCursor, TableOperationsAndTheirErrors) {
    TCVXLocalSession& s = NewSession();
    CreateDays(s);
    CreateDays(s, u"other");
    TCVXLocalCursor c;
    c.Session = &s;
    c.TableName = u"days";
    // Only the letter case changes: allowed.
    c.RenameTable(u"DAYS");
    EXPECT_EQ(c.TableName, u"DAYS");
    EXPECT_TRUE(s.TableExists(u"DAYS"));
    // By now the table is called "DAYS", so this asks for exactly the name it has, which is
    // refused with a code of its own. The next call collides with "other", which shows that names
    // are compared without regard to case.
    EXPECT_EQ(CodeOf([&] { c.RenameTable(u"DAYS"); }), 30452);
    EXPECT_EQ(CodeOf([&] { c.RenameTable(u"OTHER"); }), 30451);
    c.RenameTable(u"days");

    {
        // The cursor closes at the end of this block, so c empties a table that no cursor holds
        // open. The second block reopens it to see the result.
        TOpenCursor o(s, u"days");
        o.Open();
        o.InsertDay(740000, "a", 1);
        o.InsertDay(740001, "b", 2);
    }
    c.EmptyTable();
    {
        TOpenCursor o(s, u"days");
        o.Open();
        EXPECT_EQ(o.Cursor.GetRecordCount(), 0);
    }
    // Creating an existing table replaces it.
    CreateDays(s);
    c.DeleteTable();
    EXPECT_FALSE(s.TableExists(u"days"));
    // The table is gone, and each operation reports that with its own code: 20132 for deleting,
    // 20133 for emptying and 20134 for renaming.
    EXPECT_EQ(CodeOf([&] { c.DeleteTable(); }), 20132);
    EXPECT_EQ(CodeOf([&] { c.EmptyTable(); }), 20133);
    EXPECT_EQ(CodeOf([&] { c.RenameTable(u"x"); }), 20134);
    TOpenCursor missing(s, u"days");
    // The memory engine has a fixed code for opening a missing table. For the disk engine the test
    // asks just for some error, so it does not depend on which layer reports it.
    if (!OnDisk()) EXPECT_EQ(CodeOf([&] { missing.Open(); }), 10028);
    else EXPECT_NE(CodeOf([&] { missing.Open(); }), 0);
    // The destructor of missing relies on this. With IsOpen false it skips the buffers that Open
    // did not get to allocate.
    EXPECT_FALSE(missing.Cursor.IsOpen);
}

TEST_P(LocalCursor, RecordOrderWithoutAnIndexFollowsPagesThenItems) {
    TCVXLocalCursor c;
    EXPECT_EQ(c.CompareRecordsOrder({3, 1}, {3, 2}), -1);
    // The page decides before the item does: {3, 2} comes before {4, 0} although its item number
    // is the higher one. The cursor has no table open, so the comparison works on the two ids
    // alone.
    EXPECT_EQ(c.CompareRecordsOrder({3, 2}, {4, 0}), -1);
    EXPECT_EQ(c.CompareRecordsOrder({4, 0}, {3, 1}), 1);
    EXPECT_EQ(c.CompareRecordsOrder({4, 0}, {4, 0}), 0);
}

TEST_P(LocalCursor, OnlyOneWriterOfABlobFieldReadersAreFine) {
    TCVXLocalSession& s = NewSession();
    {
        TCVXFieldDefs fields;
        Field(fields, "ID", aftInteger);
        TCVXFieldDef& blob = Field(fields, "DATA", aftBlob);
        blob.BLOBCompressionAlgorithm = acaZLIB;
        blob.BLOBCompressionMode = 1;
        TCVXLocalCursor c;
        c.Session = &s;
        c.TableName = u"notes";
        c.CreateTable(fields, TCVXIndexDefs(), TCVXConstraintDefs());
    }
    TOpenCursor a(s, u"notes"), b(s, u"notes");
    a.Open();
    b.Open();
    const std::string text(5000, 'x');
    a.Cursor.InternalInitRecord(a.Cursor.CurrentRecordBuffer, true);
    a.SetInt(0, 1);
    // The first two arguments tell an insert (true, false) from an edit (false, true), and the
    // reads below pass false for both. Field 1 is DATA.
    rtl::TStream* w = a.Cursor.InternalCreateBlobStream(true, false, 1, bomWrite, true);
    ASSERT_NE(w, nullptr);
    w->Write(text.data(), static_cast<std::int64_t>(text.size()));
    // While w is open a second writer is refused, on this cursor and on another one of the session
    // alike. The mode bomReadWrite counts as writing too.
    EXPECT_EQ(CodeOf([&] { a.Cursor.InternalCreateBlobStream(true, false, 1, bomReadWrite, true); }), 10115);
    EXPECT_EQ(CodeOf([&] { b.Cursor.InternalCreateBlobStream(false, true, 1, bomWrite, true); }), 10115)
        << "a second cursor of the session";
    // The table has just the fields 0 and 1, so field number 5 is refused before the question of
    // readers and writers matters.
    EXPECT_EQ(CodeOf([&] { a.Cursor.InternalCreateBlobStream(true, false, 5, bomRead, true); }), 10110);
    a.Cursor.InternalCloseBLOB(1);
    // Closing the field removes its stream from the cursor's list. The post that follows therefore
    // finds no open writer and stores the value already written.
    EXPECT_TRUE(a.Cursor.BLOBStreams.empty());
    a.Cursor.InternalPost(true);
    ASSERT_EQ(a.Cursor.ErrorCode, 0) << rtl::U8(a.Cursor.ErrorMessage);

    // Two readers on one cursor and one on the other.
    a.Cursor.InternalFirst();
    ASSERT_EQ(a.Cursor.GetRecordBuffer(grmNext), grrOK);
    b.Cursor.InternalFirst();
    ASSERT_EQ(b.Cursor.GetRecordBuffer(grmNext), grrOK);
    rtl::TStream* r1 = a.Cursor.InternalCreateBlobStream(false, false, 1, bomRead, true);
    rtl::TStream* r2 = a.Cursor.InternalCreateBlobStream(false, false, 1, bomRead, true);
    rtl::TStream* r3 = b.Cursor.InternalCreateBlobStream(false, false, 1, bomRead, true);
    for (rtl::TStream* r : {r1, r2, r3}) {
        ASSERT_NE(r, nullptr);
        // Size() gives the length of the value as written, 5000 bytes, and not the length of its
        // compressed form. The buffer can therefore be sized from it.
        std::string got(static_cast<std::size_t>(r->Size()), '\0');
        EXPECT_EQ(r->Read(got.data(), static_cast<std::int64_t>(got.size())), 5000);
        EXPECT_EQ(got, text);
    }
    EXPECT_EQ(CodeOf([&] { r1->Write("y", 1); }), 10115);
    EXPECT_EQ(CodeOf([&] { r1->SetSize(0); }), 10116);
    // A reader does not stop a writer.
    a.BeginEdit();
    ASSERT_EQ(a.Cursor.ErrorCode, 0);
    rtl::TStream* w2 = a.Cursor.InternalCreateBlobStream(false, true, 1, bomWrite, true);
    ASSERT_NE(w2, nullptr);
    // Writing to an existing value replaces it as a whole. The old 5000 bytes do not show behind
    // the new five, as the size read through b at the end confirms.
    w2->Write("short", 5);
    a.Cursor.InternalCloseBLOB(1);
    a.Cursor.InternalPost(false);
    ASSERT_EQ(a.Cursor.ErrorCode, 0) << rtl::U8(a.Cursor.ErrorMessage);
    // Cursor b still has a reader open and a copy of the row from before the change. It closes the
    // reader and reads the row again, so that the next stream opens on the new value.
    b.Cursor.InternalCloseBLOB(1);
    ASSERT_EQ(b.Cursor.GetRecordBuffer(grmCurrent), grrOK);
    rtl::TStream* r4 = b.Cursor.InternalCreateBlobStream(false, false, 1, bomRead, true);
    ASSERT_NE(r4, nullptr);
    EXPECT_EQ(r4->Size(), 5);
}

// The generator turns the parameter into the suffix of the test name, so a failure says which
// engine it came from.
INSTANTIATE_TEST_SUITE_P(Engines, LocalCursor, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Disk" : "Memory"; });

// The tests here need a database file, because they work with locks between processes, with
// several sessions on one database or with copies between engines.
class LocalCursorDisk : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeEngine();
        InstallBTreeIndexFactory();
        // This session exists to create the file and is destroyed when SetUp returns. The tests
        // open the database through Connect, and child processes through sessions of their own.
        auto create = std::make_unique<TCVXLocalSession>();
        Prepare(*create, u"");
        create->CreateDatabase();
    }
    void TearDown() override {
        Sessions.clear();
        FinalizeEngine();
    }
    // Shared by Connect and by the bodies run in child processes. A child inherits Dir through
    // fork and so names the same file as its parent. MultiUser is on because several sessions have
    // the database open at once.
    void Prepare(TCVXLocalSession& S, const rtl::String& SessionName) {
        S.DatabaseName = u"agenda";
        S.DatabaseFileName = (Dir / "agenda.db").u16string();
        S.MultiUser = true;
        S.SessionName = SessionName;
    }
    TCVXLocalSession& Connect(const rtl::String& SessionName = u"") {
        auto s = std::make_unique<TCVXLocalSession>();
        Prepare(*s, SessionName);
        s->SetConnected(true);
        Sessions.push_back(std::move(s));
        return *Sessions.back();
    }

    vktest::TTempDir Dir{"localcursordisk"};
    std::vector<std::unique_ptr<TCVXLocalSession>> Sessions;
};

// Runs Body in a child process (its own session and database object) and
// returns what it wrote to the pipe.
std::string InChild(const std::function<std::string()>& Body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        try {
            // An exception must not leave this block. It would unwind into the child's copy of the
            // test and carry on running there, so it is turned into text that the parent can
            // compare.
            out = Body();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        (void)!write(fds[1], out.data(), out.size());
        close(fds[1]);
        // _exit ends the child without running static destructors or exit handlers and without
        // flushing stdio buffers copied from the parent. With exit, output that the parent had
        // buffered could appear twice.
        _exit(0);
    }
    // The parent has to close its own copy of the write end. As long as one is open, read does not
    // report the end of the data and the loop below would wait forever.
    close(fds[1]);
    std::string result;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // The wait comes after the pipe has been read to its end, since a child with more output than
    // the pipe holds could not finish before that. When it returns the child has exited, so the
    // system has released the child's file locks.
    waitpid(pid, &status, 0);
    return result;
}

TEST_F(LocalCursorDisk, AHeldEditMakesTheOtherProcessesEditFailAfterItsRetries) {
    TCVXLocalSession& s = Connect();
    {
        TCVXFieldDefs fields;
        TCVXIndexDefs indexes;
        DaysDefinition(fields, indexes);
        TCVXLocalCursor c;
        c.Session = &s;
        c.TableName = u"days";
        c.CreateTable(fields, indexes, TCVXConstraintDefs());
    }
    TOpenCursor mine(s, u"days");
    mine.Open();
    mine.InsertDay(740000, "held", 9);
    mine.InsertDay(740001, "free", 9);
    ASSERT_TRUE(mine.FindDay(740000));
    mine.BeginEdit();
    ASSERT_EQ(mine.Cursor.ErrorCode, 0);
    EXPECT_TRUE(mine.Cursor.BLOBStreams.empty());

    auto otherEdit = [&](std::int32_t Day) {
        // A check that fails in the child would be counted in the child's copy of the test
        // framework and not in the parent's. The body therefore reports error code, waits and lock
        // state as one string, and the parent does the comparing.
        return InChild([&, Day] {
            TCVXLocalSession other;
            Prepare(other, u"other");
            other.SetConnected(true);
            // Declared before the cursor that points to it, so it outlives that cursor. The
            // cursor's block also ends before the session disconnects.
            TNoSleep sleeper;
            std::string out;
            {
                TOpenCursor c(other, u"days", &sleeper);
                c.Open();
                if (!c.FindDay(Day)) return std::string("not found");
                // Asked before the child tries its own edit, so the answer is about a lock held by
                // the other process.
                const bool lockedSeen = c.Cursor.IsRecordLocked();
                c.BeginEdit();
                out = std::to_string(c.Cursor.ErrorCode) + " sleeps " + std::to_string(sleeper.Calls) + " of " +
                      std::to_string(sleeper.Total) + " ms locked " + (lockedSeen ? "yes" : "no");
                if (c.Cursor.ErrorCode == 0) {
                    c.SetInt(6, 11);
                    c.Cursor.InternalPost(false);
                    out += " post " + std::to_string(c.Cursor.ErrorCode);
                }
            }
            other.SetConnected(false);
            return out;
        });
    };
    // The held record: 15 tries of the record lock, 14 waits of 100 ms, then -12.
    EXPECT_EQ(otherEdit(740000), "-12 sleeps 14 of 1400 ms locked yes");
    // Another record of the same table can be edited meanwhile.
    EXPECT_EQ(otherEdit(740001), "0 sleeps 0 of 0 ms locked no post 0");
    // Once this edit is cancelled the record is free.
    mine.Cursor.InternalCancel(false);
    EXPECT_EQ(otherEdit(740000), "0 sleeps 0 of 0 ms locked no post 0");
    // The other process's change is seen here: editing the stale copy fails with -4.
    mine.BeginEdit();
    EXPECT_EQ(mine.Cursor.ErrorCode, -4);
    // The search reads the row anew, which replaces the stale copy. The hour 11 is the one the
    // child posted after the cancel, while this process had inserted 9.
    ASSERT_TRUE(mine.FindDay(740000));
    EXPECT_EQ(mine.Int(6), 11);
}

TEST_F(LocalCursorDisk, ATableLockHeldElsewhereMakesPostingFailWithMinus13) {
    TCVXLocalSession& s = Connect();
    {
        TCVXFieldDefs fields;
        TCVXIndexDefs indexes;
        DaysDefinition(fields, indexes);
        TCVXLocalCursor c;
        c.Session = &s;
        c.TableName = u"days";
        c.CreateTable(fields, indexes, TCVXConstraintDefs());
    }
    TOpenCursor mine(s, u"days");
    mine.Open();
    mine.InsertDay(740000, "one", 9);
    // A shared table lock admits openings and reads but no writer.
    ASSERT_TRUE(mine.Cursor.LockTable(ltS, 1, 0, false));
    // InChild returns when the child has ended, so the lock is held for the whole of the child's
    // attempt and is released after that.
    const std::string result = InChild([&] {
        TCVXLocalSession other;
        Prepare(other, u"other");
        other.SetConnected(true);
        TNoSleep sleeper;
        std::string out;
        {
            TOpenCursor c(other, u"days", &sleeper);
            c.Cursor.OpenTableByFieldDefs({}, {}, {});
            c.Cursor.InternalInitFieldDefs();
            c.Cursor.CurrentRecordBuffer = c.Cursor.AllocateRecordBuffer();
            c.Cursor.EditRecordBuffer = c.Cursor.AllocateRecordBuffer();
            c.Cursor.KeyBuffer = c.Cursor.AllocateKeyRecordBuffer();
            // The steps are written out here because InsertDay asserts that posting succeeds,
            // while this post is meant to fail. Just the day is set, which is enough to reach the
            // table lock.
            c.Cursor.InternalInitRecord(c.Cursor.CurrentRecordBuffer, true);
            c.SetDate(0, 740002);
            c.Cursor.InternalPost(true);
            out = std::to_string(c.Cursor.ErrorCode) + " sleeps " + std::to_string(sleeper.Calls) + " of " +
                  std::to_string(sleeper.Total) + " ms";
        }
        other.SetConnected(false);
        return out;
    });
    mine.Cursor.UnlockTable(ltS, true);
    // 89960 ms over 2249 waits is 40 ms a wait, about a minute and a half in all. The counting
    // sleeper is what keeps the test short.
    EXPECT_EQ(result, "-13 sleeps 2249 of 89960 ms");
}

TEST_F(LocalCursorDisk, ATemporaryIndexOrdersADiskTable) {
    TCVXLocalSession& s = Connect();
    {
        TCVXFieldDefs fields;
        TCVXIndexDefs indexes;
        DaysDefinition(fields, indexes);
        TCVXLocalCursor c;
        c.Session = &s;
        c.TableName = u"days";
        c.CreateTable(fields, indexes, TCVXConstraintDefs());
    }
    TOpenCursor c(s, u"days");
    c.Open();
    const std::vector<std::string> notes = {"pear", "apple", "fig", "kiwi", "banana"};
    for (std::size_t i = 0; i < notes.size(); ++i) c.InsertDay(740000 + static_cast<std::int32_t>(i), notes[i], 1);
    rtl::TStringList names, dirs, cases;
    names.Add(u"Note");
    dirs.Add(u"ASC");
    cases.Add(u"CASE");
    bool created = false;
    // The three lists run in parallel, with one entry each per index column. The table has just
    // "main" on "Day", so no index fits "Note" and created comes back true.
    const rtl::String name = c.Cursor.FindOrCreateIndex(names, dirs, cases, created);
    EXPECT_TRUE(created);
    // With a start position of 0, rfind can match at the beginning of the string and nowhere else,
    // so this is a test for the prefix. The rest of the name is left open.
    EXPECT_EQ(rtl::U8(name).rfind("TEMPORARY_INDEX_", 0), 0u) << rtl::U8(name);
    EXPECT_TRUE(c.Cursor.IndexExists(names, dirs, cases));
    EXPECT_EQ(c.Notes(name.c_str()), (std::vector<std::string>{"apple", "banana", "fig", "kiwi", "pear"}));
    // The index follows changes.
    c.InsertDay(740010, "cherry", 1);
    EXPECT_EQ(c.Notes(name.c_str()), (std::vector<std::string>{"apple", "banana", "cherry", "fig", "kiwi", "pear"}));
    // A record order through the index: "apple" (day 740001) before "pear" (740000).
    ASSERT_TRUE(c.FindDay(740000));
    const TCVXPageItemID pear = c.Cursor.CurrentRecordID;
    ASSERT_TRUE(c.FindDay(740001));
    const TCVXPageItemID apple = c.Cursor.CurrentRecordID;
    c.Cursor.SetIndexName(name);
    EXPECT_EQ(c.Cursor.CompareRecordsOrder(apple, pear), -1);
    EXPECT_EQ(c.Cursor.CompareRecordsOrder(pear, apple), 1);
    // Without an index the position in the table decides. "pear" went in first and "apple" second,
    // so the answer turns round from -1 to 1.
    c.Cursor.SetIndexName(u"");
    EXPECT_EQ(c.Cursor.CompareRecordsOrder(apple, pear), 1) << "inserted later";
}

}  // namespace

namespace {

// A table without an index, made for tests that read it in physical order. DATA is stored with
// ZLIB compression, so values copied or read back pass through the compressed form.
void CreateNotes(TCVXLocalSession& Session) {
    TCVXFieldDefs fields;
    Field(fields, "ID", aftInteger);
    TCVXFieldDef& blob = Field(fields, "DATA", aftBlob);
    blob.BLOBCompressionAlgorithm = acaZLIB;
    blob.BLOBCompressionMode = 1;
    TCVXLocalCursor c;
    c.Session = &Session;
    c.TableName = u"notes";
    c.CreateTable(fields, TCVXIndexDefs(), TCVXConstraintDefs());
}

// Reads DATA of the row the cursor stands on, so the caller has to position it first. The field is
// closed again before the return, and no reader is left on the cursor.
std::string ReadBlob(TOpenCursor& C) {
    rtl::TStream* r = C.Cursor.InternalCreateBlobStream(false, false, 1, bomRead, true);
    if (!r) return "<none>";
    std::string got(static_cast<std::size_t>(r->Size()), '\0');
    r->Read(got.data(), static_cast<std::int64_t>(got.size()));
    C.Cursor.InternalCloseBLOB(1);
    return got;
}

}  // namespace

// A BLOB value goes from one engine to another in its stored form, through
// the table objects' common interface, in every direction.
TEST_F(LocalCursorDisk, BlobValuesCopyBetweenEnginesInTheirStoredForm) {
    TCVXLocalSession& disk = Connect();
    auto memory = std::make_unique<TCVXLocalSession>();
    memory->DatabaseName = u"MEMORY";
    memory->SetConnected(true);
    auto temp = std::make_unique<TCVXLocalSession>();
    temp->DatabaseName = u"TEMP";
    temp->SetConnected(true);
    std::vector<TCVXLocalSession*> sessions = {memory.get(), &disk, temp.get()};
    // Declared after the sessions memory and temp, so that the cursors are destroyed before them.
    // This holds as well when a failed ASSERT leaves the test early.
    std::vector<std::unique_ptr<TOpenCursor>> cursors;
    for (TCVXLocalSession* s : sessions) {
        CreateNotes(*s);
        cursors.push_back(std::make_unique<TOpenCursor>(*s, u"notes"));
        cursors.back()->Open();
    }
    std::string text;
    // 7919 shares no factor with 1000, so each run of 1000 steps gives every number from 0 to 999
    // once, starting 0, 919, 838. One run takes 2890 digits and 1000 commas, and three of them
    // make 11670 bytes. The value is thus long and varied but still compresses.
    for (int i = 0; i < 3000; ++i) text += std::to_string(i * 7919 % 1000) + ",";
    TOpenCursor& first = *cursors[0];
    first.Cursor.InternalInitRecord(first.Cursor.CurrentRecordBuffer, true);
    first.SetInt(0, 1);
    rtl::TStream* w = first.Cursor.InternalCreateBlobStream(true, false, 1, bomWrite, true);
    w->Write(text.data(), static_cast<std::int64_t>(text.size()));
    first.Cursor.InternalCloseBLOB(1);
    first.Cursor.InternalPost(true);
    ASSERT_EQ(first.Cursor.ErrorCode, 0);
    // memory -> disk -> temp -> memory (a second row there).
    for (std::size_t k = 0; k < 3; ++k) {
        TOpenCursor& src = *cursors[k];
        // The remainder closes the ring: cursor 0 copies to 1, 1 to 2, and 2 back to 0. Each step
        // reads from the table that the step before has filled.
        TOpenCursor& dst = *cursors[(k + 1) % 3];
        src.Cursor.InternalFirst();
        ASSERT_EQ(src.Cursor.GetRecordBuffer(grmNext), grrOK);
        dst.Cursor.InternalInitRecord(dst.Cursor.CurrentRecordBuffer, true);
        dst.SetInt(0, static_cast<std::int32_t>(k + 2));
        src.Cursor.CopyFieldValue(1, false, 1, dst.Cursor);
        // The first argument is the field in the source and the third the field in the
        // destination. Copying field 0 replaces the ID set above with that of the source row.
        src.Cursor.CopyFieldValue(0, false, 0, dst.Cursor);
        dst.Cursor.InternalPost(true);
        ASSERT_EQ(dst.Cursor.ErrorCode, 0) << k << " " << rtl::U8(dst.Cursor.ErrorMessage);
        dst.Cursor.InternalFirst();
        ASSERT_EQ(dst.Cursor.GetRecordBuffer(grmNext), grrOK);
        EXPECT_EQ(ReadBlob(dst), text) << "engine " << (k + 1) % 3;
    }
    EXPECT_EQ(first.Cursor.GetRecordCount(), 2);
    // Each table has two fields, so number 2 is out of range. A wrong source field and a wrong
    // destination field are told apart by their codes, 10501 and 10502.
    EXPECT_EQ(CodeOf([&] { first.Cursor.CopyFieldValue(2, false, 0, cursors[1]->Cursor); }), 10501);
    EXPECT_EQ(CodeOf([&] { first.Cursor.CopyFieldValue(0, false, 2, cursors[1]->Cursor); }), 10502);
    // The cursors have to let go of the tables before these are dropped. The loop below leaves out
    // the disk table, which lives in the database file under Dir.
    for (auto& c : cursors) c->Close();
    for (TCVXLocalSession* s : {memory.get(), temp.get()}) {
        TCVXLocalCursor drop;
        drop.Session = s;
        drop.TableName = u"notes";
        drop.DeleteTable();
    }
}

namespace {

// Table "u": ID INTEGER with the unique index "byid" (added to the open
// table, which gives it its unique constraint), NAME VARCHAR(20).
void CreateUnique(TCVXLocalSession& Session) {
    TCVXFieldDefs fields;
    Field(fields, "ID", aftInteger);
    Field(fields, "NAME", aftString, 20);
    {
        TCVXLocalCursor c;
        c.Session = &Session;
        c.TableName = u"u";
        c.CreateTable(fields, TCVXIndexDefs(), TCVXConstraintDefs());
    }
    TCVXIndexDefs indexes;
    Index(indexes, "byid", u"ID");
    // A reference into indexes, which must therefore live until the last AddIndex call below.
    // Unique has to be set before the first of them.
    auto& def = static_cast<TCVXIndexDef&>(indexes.GetDef(0));
    def.Unique = true;
    TOpenCursor c(Session, u"u");
    c.Open();
    c.Cursor.AddIndex(def);
    // These two checks run in each test that builds this table: the same index cannot be added
    // twice, and an unknown one cannot be deleted. Both calls throw and leave the table as it was
    // for the caller.
    EXPECT_EQ(CodeOf([&] { c.Cursor.AddIndex(def); }), 20022);
    EXPECT_EQ(CodeOf([&] { c.Cursor.DeleteIndex(u"nosuch"); }), 20021);
}

// Does not check the result, unlike InsertDay, because some callers insert a duplicate on purpose.
// The caller has to look at ErrorCode itself.
void InsertRow(TOpenCursor& C, std::int32_t Id, const std::string& Name) {
    C.Cursor.InternalInitRecord(C.Cursor.CurrentRecordBuffer, true);
    C.SetInt(0, Id);
    C.SetText(1, Name);
    C.Cursor.InternalPost(true);
}

}  // namespace

// A cursor reopened on a table of another kind takes that table's kind: a
// temporary table refuses an edit, the stored one opened next takes it, and
// the temporary one refuses again.
TEST_P(LocalCursor, ACursorReopenedOnAnotherKindOfTableTakesThatKind) {
    TCVXLocalSession& stored = NewSession();
    CreateUnique(stored);
    TCVXLocalSession temp;
    temp.DatabaseName = u"TEMP";
    temp.SetConnected(true);
    CreateUnique(temp);
    {
        TOpenCursor c(temp, u"u");
        std::int32_t id = 0;
        // The order takes one cursor from temporary to stored, back again and to stored once more,
        // so a kind left over from the table before would show in both directions. In the "Memory"
        // run the stored table is the one in the "MEMORY" database.
        for (TCVXLocalSession* s : {&temp, &stored, &temp, &stored}) {
            SCOPED_TRACE(s == &temp ? "temporary" : "stored");
            // The session is changed while the cursor is closed, before the first Open or after
            // the Close at the end of the round.
            c.Cursor.Session = s;
            c.Open();
            // The ids run on over both tables: the temporary one gets 1 and 3, the stored one 2
            // and 4. No insert can therefore fail on the unique index.
            InsertRow(c, ++id, "row");
            ASSERT_EQ(c.Cursor.ErrorCode, 0) << rtl::U8(c.Cursor.ErrorMessage);
            c.Cursor.InternalFirst();
            ASSERT_EQ(c.Cursor.GetRecordBuffer(grmNext), grrOK);
            c.BeginEdit();
            EXPECT_EQ(c.Cursor.ErrorCode, s == &temp ? -9 : 0);
            // An edit that was accepted is cancelled before the cursor closes, so the next round
            // on the stored table does not meet it still open.
            if (c.Cursor.ErrorCode == 0) c.Cursor.InternalCancel(false);
            c.Close();
        }
    }
    TCVXLocalCursor drop;
    drop.Session = &temp;
    drop.TableName = u"u";
    drop.DeleteTable();
}

TEST_P(LocalCursor, AConstraintViolationEndsThePostWithMinus8AndItsMessage) {
    TCVXLocalSession& s = NewSession();
    CreateUnique(s);
    TOpenCursor c(s, u"u");
    c.Open();
    InsertRow(c, 1, "one");
    ASSERT_EQ(c.Cursor.ErrorCode, 0);
    InsertRow(c, 2, "two");
    ASSERT_EQ(c.Cursor.ErrorCode, 0);
    InsertRow(c, 1, "again");
    EXPECT_EQ(c.Cursor.ErrorCode, -8);
    EXPECT_FALSE(c.Cursor.ErrorMessage.empty());
    EXPECT_EQ(c.Cursor.GetRecordCount(), 2);
    // Editing row 2 into a duplicate: -8, and the record stays locked for
    // another try; a valid value then posts.
    c.Cursor.SetIndexName(u"byid");
    // The mirror image of InternalFirst: the cursor stands behind the last row, and the first
    // grmPrior yields it. In the order of "byid" that is ID 2.
    c.Cursor.InternalLast();
    ASSERT_EQ(c.Cursor.GetRecordBuffer(grmPrior), grrOK);
    ASSERT_EQ(c.Int(0), 2);
    c.BeginEdit();
    ASSERT_EQ(c.Cursor.ErrorCode, 0);
    c.SetInt(0, 1);
    // CheckConstraints gives the same verdict as the post but leaves ErrorCode out of it. The post
    // below then has to arrive at -8 by itself.
    EXPECT_FALSE(c.Cursor.CheckConstraints(false));
    c.Cursor.InternalPost(false);
    EXPECT_EQ(c.Cursor.ErrorCode, -8);
    if (OnDisk()) {
        EXPECT_FALSE(c.Cursor.IsRecordLocked()) << "held by this session, not another";
    }
    // There is no second BeginEdit: the refused post left the edit open with its buffer. Changing
    // the ID from 1 to the free value 3 is enough for the next post to go through.
    c.SetInt(0, 3);
    EXPECT_TRUE(c.Cursor.CheckConstraints(false));
    c.Cursor.InternalPost(false);
    EXPECT_EQ(c.Cursor.ErrorCode, 0) << rtl::U8(c.Cursor.ErrorMessage);
    std::vector<std::int32_t> ids;
    c.Cursor.InternalFirst();
    while (c.Cursor.GetRecordBuffer(grmNext) == grrOK) ids.push_back(c.Int(0));
    // The walk still uses "byid", so the ids come in key order. The old key 2 is gone, and the
    // refused insert left no row.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 3}));
}

TEST_P(LocalCursor, BatchUpdatesOpenOnlyOutsideATransaction) {
    TCVXLocalSession& s = NewSession();
    CreateUnique(s);
    TOpenCursor c(s, u"u");
    c.Open();
    c.Cursor.BeginBatchUpdate();
    EXPECT_TRUE(c.Cursor.InBatchUpdate);
    InsertRow(c, 1, "one");
    InsertRow(c, 2, "two");
    c.Cursor.EndBatchUpdate();
    EXPECT_FALSE(c.Cursor.InBatchUpdate);
    EXPECT_EQ(c.Cursor.GetRecordCount(), 2);
    s.StartTransaction();
    // Inside a transaction the call is accepted but opens no batch. The flag stays false, so there
    // is no EndBatchUpdate to pair with it.
    c.Cursor.BeginBatchUpdate();
    EXPECT_FALSE(c.Cursor.InBatchUpdate) << "a transaction already gathers the changes";
    s.Commit(false);
}

TEST(LocalCursorTemp, ChangesOfTemporaryTablesAreRefused) {
    // Declared first and so destroyed last, after the session and the cursors that depend on the
    // engine.
    TCVXEngineScope engine;
    InstallBTreeIndexFactory();
    TCVXLocalSession s;
    s.DatabaseName = u"TEMP";
    s.SetConnected(true);
    CreateUnique(s);
    {
        TOpenCursor c(s, u"u");
        c.Open();
        InsertRow(c, 1, "one");
        ASSERT_EQ(c.Cursor.ErrorCode, 0);
        c.Cursor.InternalFirst();
        ASSERT_EQ(c.Cursor.GetRecordBuffer(grmNext), grrOK);
        c.BeginEdit();
        EXPECT_EQ(c.Cursor.ErrorCode, -9);
        // The refused edit leaves the cursor on its row, so the delete is tried on the same one.
        // It has its own code, -10 against -9, and the row count confirms that nothing was
        // removed.
        c.Cursor.InternalDelete();
        EXPECT_EQ(c.Cursor.ErrorCode, -10);
        EXPECT_EQ(c.Cursor.GetRecordCount(), 1);
    }
    TCVXLocalCursor drop;
    drop.Session = &s;
    drop.TableName = u"u";
    drop.DeleteTable();
}

// Posting to a temporary table skips the checks of stored tables, but an
// autoinc column still numbers the new rows and follows a value given.
TEST(LocalCursorTemp, AnAutoincColumnOfATemporaryTableNumbersItsRows) {
    TCVXEngineScope engine;
    InstallBTreeIndexFactory();
    TCVXLocalSession s;
    s.DatabaseName = u"TEMP";
    s.SetConnected(true);
    {
        TCVXFieldDefs fields;
        Field(fields, "SEQ", aftAutoInc);
        Field(fields, "NAME", aftString, 20);
        TCVXLocalCursor c;
        c.Session = &s;
        c.TableName = u"numbered";
        c.CreateTable(fields, TCVXIndexDefs(), TCVXConstraintDefs());
    }
    {
        TOpenCursor c(s, u"numbered");
        c.Open();
        const auto insert = [&](const std::string& Name, std::int32_t Seq) {
            c.Cursor.InternalInitRecord(c.Cursor.CurrentRecordBuffer, true);
            // A Seq of 0 leaves the column untouched, and the engine supplies the number. A
            // positive one is stored as given.
            if (Seq > 0) c.SetInt(0, Seq);
            c.SetText(1, Name);
            c.Cursor.InternalPost(true);
            ASSERT_EQ(c.Cursor.ErrorCode, 0) << rtl::U8(c.Cursor.ErrorMessage);
        };
        insert("a", 0);
        insert("b", 0);
        insert("c", 10);
        insert("d", 0);
        std::vector<std::pair<std::int32_t, std::string>> rows;
        c.Cursor.InternalFirst();
        while (c.Cursor.GetRecordBuffer(grmNext) == grrOK) rows.emplace_back(c.Int(0), c.Text(1));
        // "a" and "b" are numbered 1 and 2, "c" brings its own 10, and "d" continues from there
        // with 11 and not with 3. No index is set, so the rows come in the order they were
        // inserted.
        EXPECT_EQ(rows, (std::vector<std::pair<std::int32_t, std::string>>{{1, "a"}, {2, "b"}, {10, "c"}, {11, "d"}}));
    }
    TCVXLocalCursor drop;
    drop.Session = &s;
    drop.TableName = u"numbered";
    drop.DeleteTable();
}

TEST_F(LocalCursorDisk, ChangesMadeByAnotherSessionAreDetected) {
    TCVXLocalSession& a = Connect();
    CreateUnique(a);
    TCVXLocalSession& b = Connect(u"second");
    TOpenCursor ca(a, u"u"), cb(b, u"u");
    ca.Open();
    cb.Open();
    InsertRow(ca, 1, "one");
    InsertRow(ca, 2, "two");
    // Both stand on row 1 and row 2.
    for (TOpenCursor* c : {&ca, &cb}) {
        // In the order of "byid" the row with ID 1 comes first, so one grmNext puts both cursors
        // on it. Each then holds its own copy of that row.
        c->Cursor.SetIndexName(u"byid");
        c->Cursor.InternalFirst();
        ASSERT_EQ(c->Cursor.GetRecordBuffer(grmNext), grrOK);
    }
    // b changes row 1: a's edit of its stale copy gives -4.
    cb.BeginEdit();
    ASSERT_EQ(cb.Cursor.ErrorCode, 0);
    // Just NAME changes, so the row keeps its place in "byid". What makes a's copy stale is the
    // content of the row and not its key.
    cb.SetText(1, "changed");
    cb.Cursor.InternalPost(false);
    ASSERT_EQ(cb.Cursor.ErrorCode, 0);
    ca.BeginEdit();
    EXPECT_EQ(ca.Cursor.ErrorCode, -4);
    // a stale delete: -5.
    ca.Cursor.InternalDelete();
    EXPECT_EQ(ca.Cursor.ErrorCode, -5);
    // b deletes row 1: a's edit gives -6 and its delete -7.
    ASSERT_EQ(ca.Cursor.GetRecordBuffer(grmCurrent), grrOK);
    ASSERT_EQ(cb.Cursor.GetRecordBuffer(grmCurrent), grrOK);
    cb.Cursor.InternalDelete();
    ASSERT_EQ(cb.Cursor.ErrorCode, 0);
    ca.BeginEdit();
    EXPECT_EQ(ca.Cursor.ErrorCode, -6);
    ca.Cursor.InternalDelete();
    EXPECT_EQ(ca.Cursor.ErrorCode, -7);
}

namespace {

// The dataset's stream around a local BLOB stream: freeing it closes the
// field through the cursor.
class TUserStream : public ICVXUserBLOBStream {
public:
    TUserStream(TCVXLocalCursor& Cursor, std::int32_t FieldNo) : FCursor(Cursor), FFieldNo(FieldNo) {}
    // Called by the cursor while it posts, and it calls back into that same cursor to close the
    // field. The object does not free itself, which is why a test can keep it on the stack and
    // read the counter afterwards.
    void Release() override {
        ++Released;
        FCursor.InternalCloseBLOB(FFieldNo);
    }
    int Released = 0;

private:
    TCVXLocalCursor& FCursor;
    std::int32_t FFieldNo;
};

}  // namespace

TEST_P(LocalCursor, PostingReleasesTheWritingStreamsThroughTheirWrappers) {
    TCVXLocalSession& s = NewSession();
    CreateNotes(s);
    TOpenCursor c(s, u"notes");
    c.Open();
    c.Cursor.InternalInitRecord(c.Cursor.CurrentRecordBuffer, true);
    c.SetInt(0, 7);
    // The cast is needed to reach UserBLOBStream, which the plain stream type does not offer. A
    // null pointer stays null through it, so the check below still holds.
    auto* w = static_cast<TCVXLocalBLOBStream*>(c.Cursor.InternalCreateBlobStream(true, false, 1, bomWrite, true));
    ASSERT_NE(w, nullptr);
    w->Write("posted through the wrapper", 26);
    TUserStream wrapper(c.Cursor, 1);
    w->UserBLOBStream = &wrapper;
    // The writer is still open here, unlike in the other BLOB tests. The post has to close it
    // through the wrapper, exactly once, and store the 26 bytes written.
    c.Cursor.InternalPost(true);
    ASSERT_EQ(c.Cursor.ErrorCode, 0) << rtl::U8(c.Cursor.ErrorMessage);
    EXPECT_EQ(wrapper.Released, 1);
    EXPECT_TRUE(c.Cursor.BLOBStreams.empty());
    // A second cursor opened on the same table object inside the engine.
    TCVXLocalCursor inner;
    inner.Session = &s;
    // Opens on the table object that c already holds and not by name. No record buffers are
    // allocated for inner, so it is closed directly and not through TOpenCursor.
    inner.OpenTable(*c.Cursor.TableData);
    EXPECT_EQ(inner.RecordBufferSize, c.Cursor.RecordBufferSize);
    EXPECT_EQ(inner.GetRecordCount(), 1);
    inner.CloseTable();
    c.Cursor.InternalFirst();
    ASSERT_EQ(c.Cursor.GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(ReadBlob(c), "posted through the wrapper");
    // A cancelled insert leaves nothing behind.
    c.Cursor.InternalInitRecord(c.Cursor.CurrentRecordBuffer, true);
    c.SetInt(0, 8);
    rtl::TStream* w2 = c.Cursor.InternalCreateBlobStream(true, false, 1, bomWrite, true);
    w2->Write("dropped", 7);
    // The stream is closed before the cancel, so the value has already been handed over to the
    // record. The cancel has to drop it together with the row.
    c.Cursor.InternalCloseBLOB(1);
    c.Cursor.InternalCancel(true);
    EXPECT_EQ(c.Cursor.ErrorCode, 0);
    EXPECT_EQ(c.Cursor.GetRecordCount(), 1);
    // Filters and Locate need the SQL engine's parser.
    ASSERT_EQ(CursorConditionParser(), nullptr);
    EXPECT_EQ(CodeOf([&] { c.Cursor.ActivateFilters(u"ID = 7", false, false); }), 30040);
    EXPECT_EQ(CodeOf([&] { c.Cursor.Locate(u"ID", {}, false, false); }), 30040);
}

// In a database of one user the table's counters stay in memory between the
// inserts of a session; every way they can part from what the session would
// read in the file must send the next insert back to the file: an insert
// refused after it took its autoinc value, a rollback, a reopen.
TEST(LocalCursorOneUser, AutoincValuesContinueFromWhatTheSessionReads) {
    TCVXEngineScope engine;
    InstallBTreeIndexFactory();
    vktest::TTempDir dir{"localcursoroneuser"};
    // Sets up a session but does not connect it. The first caller has to create the database in
    // between, the second one connects at once.
    auto connect = [&](const rtl::String& Name) {
        auto s = std::make_unique<TCVXLocalSession>();
        s->DatabaseName = u"agenda";
        s->DatabaseFileName = (dir / "agenda.db").u16string();
        s->MultiUser = false;
        s->SessionName = Name;
        return s;
    };
    std::unique_ptr<TCVXLocalSession> a = connect(u"");
    a->CreateDatabase();
    a->SetConnected(true);
    {
        TCVXFieldDefs fields;
        Field(fields, "SEQ", aftAutoInc);
        Field(fields, "NAME", aftString, 20);
        TCVXLocalCursor c;
        c.Session = a.get();
        c.TableName = u"n";
        c.CreateTable(fields, TCVXIndexDefs(), TCVXConstraintDefs());
        TCVXIndexDefs indexes;
        Index(indexes, "byname", u"NAME");
        static_cast<TCVXIndexDef&>(indexes.GetDef(0)).Unique = true;
        TOpenCursor o(*a, u"n");
        o.Open();
        o.Cursor.AddIndex(static_cast<TCVXIndexDef&>(indexes.GetDef(0)));
    }
    // Returns the error code instead of asserting, since one of the inserts is meant to be
    // refused. SEQ is left alone so that the engine numbers the row.
    auto insert = [](TOpenCursor& C, const std::string& Name) {
        C.Cursor.InternalInitRecord(C.Cursor.CurrentRecordBuffer, true);
        C.SetText(1, Name);
        C.Cursor.InternalPost(true);
        return C.Cursor.ErrorCode;
    };
    auto rows = [](TOpenCursor& C) {
        std::vector<std::pair<std::int32_t, std::string>> r;
        // The animals are inserted in alphabetical order, so reading by name should also show SEQ
        // rising. This leaves "byname" as the active index.
        C.Cursor.SetIndexName(u"byname");
        C.Cursor.InternalFirst();
        while (C.Cursor.GetRecordBuffer(grmNext) == grrOK) r.emplace_back(C.Int(0), C.Text(1));
        return r;
    };
    using TRows = std::vector<std::pair<std::int32_t, std::string>>;
    {
        TOpenCursor c(*a, u"n");
        c.Open();
        a->StartTransaction();
        ASSERT_EQ(insert(c, "ant"), 0);
        ASSERT_EQ(insert(c, "bee"), 0);
        EXPECT_EQ(insert(c, "ant"), -8) << "a duplicate is refused after its value was taken";
        // "ant" and "bee" took 1 and 2. The refused duplicate had already taken 3, yet "cat" must
        // get 3, because the session would find 2 as the last value in use.
        ASSERT_EQ(insert(c, "cat"), 0);
        a->Commit(true);
        EXPECT_EQ(rows(c), (TRows{{1, "ant"}, {2, "bee"}, {3, "cat"}}));
        a->StartTransaction();
        ASSERT_EQ(insert(c, "dog"), 0);
        a->Rollback();
        a->StartTransaction();
        // "dog" took 4 and was rolled back, so "eel" gets 4 again. A counter kept in memory across
        // the rollback would give 5.
        ASSERT_EQ(insert(c, "eel"), 0);
        a->Commit(true);
        EXPECT_EQ(rows(c), (TRows{{1, "ant"}, {2, "bee"}, {3, "cat"}, {4, "eel"}}));

        // This insert runs without a transaction around it and takes 5. After the reopen below,
        // "hen" has to continue with 6 from what the file holds.
        ASSERT_EQ(insert(c, "fox"), 0);
        EXPECT_EQ(c.Cursor.GetRecordCount(), 5);
    }
    // The old session disconnects before the new one is made. The assignment below destroys it
    // later, after connect has already returned its successor.
    a->SetConnected(false);
    a = connect(u"");
    a->SetConnected(true);
    TOpenCursor c(*a, u"n");
    c.Open();
    ASSERT_EQ(insert(c, "hen"), 0);
    EXPECT_EQ(rows(c), (TRows{{1, "ant"}, {2, "bee"}, {3, "cat"}, {4, "eel"}, {5, "fox"}, {6, "hen"}}));
    EXPECT_EQ(c.Cursor.GetRecordCount(), 6);
}

namespace {

// One row of the bulk fill: K (NULL when absent), NOTE, VAL.
using TFillRow = std::tuple<std::optional<std::int32_t>, std::string, std::int32_t>;

// The fill's rows: shuffled keys, each key twice, some NULL; notes of every
// length from 0 to 40 with Windows-1252 letters beyond ASCII.
std::vector<TFillRow> FillRows(int Count) {
    // The seed is fixed, so repeated runs insert the same rows in the same order and a failure can
    // be reproduced.
    std::mt19937 rng(7);
    std::vector<std::int32_t> keys(static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) keys[static_cast<std::size_t>(i)] = i / 2;
    std::shuffle(keys.begin(), keys.end(), rng);
    const std::string letters = "ab\xE9\x80z \xFC\xDF" "Q9";
    std::vector<TFillRow> rows;
    for (int i = 0; i < Count; ++i) {
        std::string note;
        // For row 43 the length is 43 % 41 = 2 and the ten letters are entered at 43 % 10 = 3,
        // which gives the byte 0x80 and then "z". The longest note has 40 characters and just fits
        // its column.
        for (int j = 0; j < i % 41; ++j) note += letters[(static_cast<std::size_t>(i) + j) % letters.size()];
        std::optional<std::int32_t> key;
        // Rows 5, 102, 199 and so on get no key. Among 80000 rows that makes 825 with NULL, whose
        // keys then occur once or not at all instead of twice.
        if (i % 97 != 5) key = keys[static_cast<std::size_t>(i)];
        // The last value is the row's own number, so no two rows are equal even when key and note
        // agree. A row lost or stored twice shows up in the comparison.
        rows.emplace_back(key, note, i);
    }
    return rows;
}

// The parameter is the page manager's spill threshold, with 0 meaning that its default stays in
// force. The test expects opposite results for the two cases.
class LocalCursorBulkFill : public ::testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override {
        InitializeEngine();
        InstallBTreeIndexFactory();
    }
    void TearDown() override {
        Cursor.reset();
        Session.reset();
        FinalizeEngine();
    }
    void Connect(bool Create) {
        Session = std::make_unique<TCVXLocalSession>();
        Session->DatabaseName = u"fill";
        Session->DatabaseFileName = (Dir / "fill.db").u16string();
        Session->MultiUser = false;  // only a database of one user spills pages
        if (Create) Session->CreateDatabase();
        Session->SetConnected(true);
        if (Create) {
            TCVXFieldDefs fields;
            TCVXIndexDefs indexes;
            Field(fields, "K", aftInteger);
            Field(fields, "NOTE", aftString, 40);
            Field(fields, "VAL", aftInteger);
            Index(indexes, "main", u"K");
            TCVXLocalCursor c;
            c.Session = Session.get();
            c.TableName = u"t";
            c.CreateTable(fields, indexes, TCVXConstraintDefs());
        }
        // The page manager is reached through the connected session, so this cannot come earlier.
        // It is done at each Connect, because a new session is made there, and before the cursor
        // opens the table.
        if (GetParam() > 0) Pages().SetSpillThreshold(GetParam());
        Cursor = std::make_unique<TOpenCursor>(*Session, u"t");
        Cursor->Open();
    }
    // The cast to a reference throws std::bad_cast if the session's database is not a disk one, so
    // a wrong setup ends the test at once. Session must be connected.
    TCVXDiskPageManager& Pages() { return dynamic_cast<TCVXDiskDatabaseData&>(*Session->DatabaseData()).DiskPageManager(); }
    void Insert(const TFillRow& Row) {
        TCVXLocalCursor& c = Cursor->Cursor;
        c.InternalInitRecord(c.CurrentRecordBuffer, true);
        if (std::get<0>(Row)) Cursor->SetInt(0, *std::get<0>(Row));
        Cursor->SetText(1, std::get<1>(Row));
        Cursor->SetInt(2, std::get<2>(Row));
        c.InternalPost(true);
        ASSERT_EQ(c.ErrorCode, 0) << rtl::U8(c.ErrorMessage);
    }
    // The rows in the order of "main"; fails when the keys are out of order.
    std::vector<TFillRow> ReadByKey() {
        TCVXLocalCursor& c = Cursor->Cursor;
        std::vector<TFillRow> rows;
        c.SetIndexName(u"main");
        c.InternalFirst();
        while (c.GetRecordBuffer(grmNext) == grrOK) {
            TCVXVariant k;
            c.GetFieldValue(k, 0, false);
            std::optional<std::int32_t> key;
            if (!k.IsNull()) key = k.AsInteger();
            // An empty optional compares less than any number, so rows with a NULL key are
            // expected at the front. Equal neighbours are allowed, since most keys occur twice.
            if (!rows.empty()) EXPECT_LE(std::get<0>(rows.back()), key) << "row " << rows.size();
            rows.emplace_back(key, Cursor->Text(1), Cursor->Int(2));
        }
        return rows;
    }
    void ExpectRows(std::vector<TFillRow> Wanted, const char* When) {
        SCOPED_TRACE(When);
        std::vector<TFillRow> got = ReadByKey();
        EXPECT_EQ(Cursor->Cursor.GetRecordCount(), static_cast<std::int64_t>(Wanted.size()));
        // Both lists are sorted by the whole row because the order among equal keys is not laid
        // down here. The order by key has already been checked in ReadByKey, before this sort
        // hides it.
        std::sort(got.begin(), got.end());
        std::sort(Wanted.begin(), Wanted.end());
        // Compared as one condition so that a failure prints the two counts and not 80000 rows.
        EXPECT_TRUE(got == Wanted) << got.size() << " rows read, " << Wanted.size() << " written";
        // Every key is found through the index, with its first row.
        for (std::size_t i = 0; i < Wanted.size(); i += 37) {
            // The loop takes every 37th row of the sorted list, 2163 out of 80000. Rows without a
            // key stand at its front and are passed over, as there is no value to search for.
            if (!std::get<0>(Wanted[i])) continue;
            TCVXLocalCursor& c = Cursor->Cursor;
            c.SetIndexName(u"main");
            c.InternalInitKeyBuffer(c.KeyBuffer);
            Cursor->SetInt(0, *std::get<0>(Wanted[i]), c.KeyBuffer);
            c.KeyFieldCount = 1;
            ASSERT_TRUE(c.FindKey(scEqual) && c.GetRecordBuffer(grmCurrent) == grrOK) << *std::get<0>(Wanted[i]);
            EXPECT_EQ(Cursor->Int(0), *std::get<0>(Wanted[i]));
        }
    }

    vktest::TTempDir Dir{"localcursorfill"};
    std::unique_ptr<TCVXLocalSession> Session;
    std::unique_ptr<TOpenCursor> Cursor;
};

// A fill in one transaction after a committed one and a rolled back one:
// every committed row comes back, through the index in key order, before
// and after reopening, and the file checks clean. With the default spill
// threshold the index leaves such a fill changes stay in memory (none is
// read back from the file); with a small one pages spill and come back.
TEST_P(LocalCursorBulkFill, EveryCommittedRowComesBackThroughTheIndex) {
    const std::vector<TFillRow> rows = FillRows(80000);
    const std::size_t first = 4000, rolledBack = 6000;
    Connect(true);
    Session->StartTransaction();
    for (std::size_t i = 0; i < first; ++i) ASSERT_NO_FATAL_FAILURE(Insert(rows[i]));
    Session->Commit(true);
    Session->StartTransaction();
    // These rows are taken from the end, 79999 down to 74000, and belong to the later fill as
    // well. If the rollback left one behind, it would turn up twice in the final comparison.
    for (std::size_t i = 0; i < rolledBack; ++i) ASSERT_NO_FATAL_FAILURE(Insert(rows[rows.size() - 1 - i]));
    Session->Rollback();
    EXPECT_EQ(Cursor->Cursor.GetRecordCount(), static_cast<std::int64_t>(first));
    // The counter is read before the large fill and subtracted afterwards, so pages read back
    // during the first two transactions do not count.
    const std::int64_t readBackBefore = Pages().SpilledPagesReadBack();
    Session->StartTransaction();
    for (std::size_t i = first; i < rows.size(); ++i) ASSERT_NO_FATAL_FAILURE(Insert(rows[i]));
    Session->Commit(true);
    const std::int64_t readBack = Pages().SpilledPagesReadBack() - readBackBefore;
    if (GetParam() == 0)
        EXPECT_EQ(readBack, 0) << "the fill read pages it had spilled back from the file";
    else
        EXPECT_GT(readBack, 0) << "nothing spilled and came back: the spill path was not tried";

    ExpectRows(rows, "after the commit");
    // The cursor goes before its session, and both are gone before the file is checked. The check
    // then sees what closing the database has written, with no session holding the file.
    Cursor.reset();
    Session.reset();
    const auto report = CheckDatabaseFile(SystemFileSystem(), Dir / "fill.db");
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
    Connect(false);
    ExpectRows(rows, "after reopening");
}

INSTANTIATE_TEST_SUITE_P(SpillThresholds, LocalCursorBulkFill, ::testing::Values(0, 16),
                         [](const ::testing::TestParamInfo<std::int32_t>& I) {
                             // Test names may hold just letters and digits, so the number is
                             // joined straight to the word, as in "Pages16".
                             return I.param == 0 ? std::string("DefaultThreshold") : "Pages" + std::to_string(I.param);
                         });

}  // namespace
