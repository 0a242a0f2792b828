// The session list and session components: the default session, names,
// starting and stopping (temporary databases freed, the others closed), the
// databases a session makes for datasets, the name checks of database
// components, the notifications, and the state before set-up.
#include "dbengine/components/CVXMain.h"

#include <gtest/gtest.h>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace {

using namespace dbengine;

// Returns the message of a raised rtl::Exception, or an empty string when nothing was raised.
// Other exception types pass through and fail the test, so an empty result cannot hide them.
template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return {};
}

TEST(ComponentsState, UseBeforeSetUpRaises20007) {
    // The test needs a process in which no scope is alive, so it stops here if an earlier test
    // left one behind.
    ASSERT_FALSE(ComponentsInitialized());
    EXPECT_EQ(storagetest::CodeOf([] { (void)EngineToken(); }), 20007);
    EXPECT_EQ(storagetest::CodeOf([] { (void)Session(); }), 20007);
    {
        TCVXComponentsScope scope;
        // The inner scope ends first and must not tear down what the outer one set up; the state
        // is gone only after both have ended.
        TCVXComponentsScope nested;  // nested set-up only counts
        EXPECT_NO_THROW((void)EngineToken());
    }
    EXPECT_FALSE(ComponentsInitialized());
}

class Sessions_ : public ::testing::Test {
protected:
    // A member of the fixture, so the set-up outlives the databases and sessions declared in a
    // test's body.
    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"sessions"};
};

TEST_F(Sessions_, FindSessionByEmptyNameOrAnyCase) {
    TCVXSessionList& list = Sessions();
    EXPECT_EQ(list.FindSession(u""), &Session());
    EXPECT_EQ(list.FindSession(u"default"), &Session());
    EXPECT_TRUE(Session().IsDefault());
    EXPECT_EQ(list.FindSession(u"Calendar"), nullptr);
    // FindSession answers an unknown name with null, while GetSessionByName raises 20002 for it.
    EXPECT_EQ(storagetest::CodeOf([&] { (void)list.GetSessionByName(u"Calendar"); }), 20002);
    TCVXSession mine;
    // The session can be found by name from here on, and it is listed after the default one.
    mine.SetSessionName(u"Calendar");
    EXPECT_FALSE(mine.IsDefault());
    EXPECT_EQ(list.FindSession(u"CALENDAR"), &mine);
    rtl::TStringList names;
    list.GetSessionNames(names);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names[0], u"Default");
    EXPECT_EQ(names[1], u"Calendar");
}

TEST_F(Sessions_, SessionNameRules) {
    TCVXSession a;
    a.SetSessionName(u"Calendar");
    TCVXSession b;
    // The comparison ignores case, but the message quotes the name as it was asked for. The
    // refusal leaves b without a name, which is why the Open below fails with a different message.
    EXPECT_EQ(ErrorOf([&] { b.SetSessionName(u"calendar"); }), "Duplicate session name 'calendar'");
    EXPECT_EQ(ErrorOf([&] { b.Open(); }), "Session name missing");
    EXPECT_FALSE(b.Active());
    a.Open();
    EXPECT_EQ(ErrorOf([&] { a.SetSessionName(u"Other"); }), "Cannot perform this operation on an active session");
}

TEST_F(Sessions_, StartingAnotherSessionStartsTheDefaultFirstAndStoppingHandsTheTokenBack) {
    int startups = 0;
    TCVXSession calendar;
    calendar.SetSessionName(u"Calendar");
    calendar.OnStartup = [&](void* sender) {
        EXPECT_EQ(sender, &calendar);
        ++startups;
    };
    // The default session exists from the set-up on but is not started by it. Opening calendar
    // below is what starts it.
    EXPECT_FALSE(Session().Active());
    calendar.Open();
    EXPECT_EQ(startups, 1);
    EXPECT_TRUE(Session().Active());
    EXPECT_NE(calendar.Handle(), Session().Handle());
    EXPECT_EQ(EngineToken(), calendar.Handle());
    EXPECT_EQ(Sessions().CurrentSession(), &calendar);
    // The token falls back to the default session's handle. Once that session is closed as well,
    // EngineToken gives null rather than raising 20007, because the set-up is still in place.
    calendar.Close();
    EXPECT_EQ(EngineToken(), Session().Handle());
    Session().Close();
    EXPECT_EQ(EngineToken(), nullptr);
    // LockSession starts an inactive session and makes it current.
    calendar.LockSession();
    EXPECT_TRUE(calendar.Active());
    EXPECT_EQ(Sessions().CurrentSession(), &calendar);
    calendar.UnlockSession();
}

TEST_F(Sessions_, MemoryTableOpensThroughATemporaryDatabaseThatKeepsItsConnection) {
    TCVXSession& s = Session();
    TCVXDatabase& db = s.OpenDatabase(u"MEMORY");
    EXPECT_TRUE(db.Temporary);
    EXPECT_TRUE(db.SilentMode);
    EXPECT_TRUE(db.Connected());
    // The count follows the users of the database: 1 after the first OpenDatabase, 2 after the
    // second, 0 after the two CloseDatabase calls. At 0 the connection stays because the session
    // keeps connections, and DropConnections then frees the unused database.
    EXPECT_EQ(db.FRefCount, 1);
    EXPECT_EQ(&s.OpenDatabase(u"memory"), &db) << "names match without case";
    EXPECT_EQ(db.FRefCount, 2);
    s.CloseDatabase(db);
    s.CloseDatabase(db);
    EXPECT_TRUE(db.Connected()) << "the session keeps connections";
    EXPECT_EQ(s.DatabaseCount(), 1);
    s.DropConnections();
    EXPECT_EQ(s.DatabaseCount(), 0);
    // Without KeepConnections the last user frees it.
    s.KeepConnections = false;
    TCVXDatabase& temp = s.OpenDatabase(u"TEMP");
    // A database made by the session takes over the session's setting, so KeepConnections has to
    // be changed before OpenDatabase.
    EXPECT_FALSE(temp.KeepConnection());
    // The count goes from 1 to 0 and the database is freed here, so the reference temp must not be
    // used after this call.
    s.CloseDatabase(temp);
    EXPECT_EQ(s.DatabaseCount(), 0);
    // A database that fails to open is freed again.
    EXPECT_NE(ErrorOf([&] { (void)s.OpenDatabase(u"nowhere"); }), "");
    EXPECT_EQ(s.DatabaseCount(), 0);
}

TEST_F(Sessions_, StoppingFreesTemporaryDatabasesAndClosesTheOthers) {
    const auto file = Dir / "agenda.cvx";
    TCVXDatabase agenda;
    agenda.SetDatabaseName(u"agenda");
    agenda.SetDatabaseFileName(file.u16string());
    // Creating leaves the component closed, hence the separate Open.
    agenda.CreateDatabase();
    agenda.Open();
    TCVXSession& s = Session();
    (void)s.OpenDatabase(u"MEMORY");
    // The named component and the temporary one count alike; stopping the session tells them apart
    // and keeps only the first.
    EXPECT_EQ(s.DatabaseCount(), 2);
    s.Close();
    EXPECT_EQ(s.DatabaseCount(), 1);
    EXPECT_EQ(&s.Databases(0), &agenda);
    EXPECT_FALSE(agenda.Connected());
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 0u);
    // The dataset path finds the named component rather than making one.
    EXPECT_EQ(&s.OpenDatabase(u"AGENDA"), &agenda);
    // The session had been stopped, so OpenDatabase also had to bring the component's connection
    // back.
    EXPECT_TRUE(agenda.Connected());
    rtl::TStringList names;
    s.GetDatabaseNames(names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names[0], u"agenda");
}

TEST_F(Sessions_, DatabaseNamesAreUniquePerSessionUnlessBothShareHandles) {
    const auto file = Dir / "agenda.cvx";
    TCVXDatabase a;
    a.SetDatabaseName(u"agenda");
    a.SetDatabaseFileName(file.u16string());
    TCVXDatabase b;
    EXPECT_EQ(ErrorOf([&] { b.SetDatabaseName(u"AGENDA"); }), "Duplicate database name 'AGENDA'");
    // A refused name is not kept. The component stays unnamed and can take the name later, once
    // both share handles.
    EXPECT_TRUE(b.DatabaseName().empty());
    // Another session may use the name.
    TCVXSession other;
    other.SetSessionName(u"Other");
    TCVXDatabase c(&other);
    EXPECT_NO_THROW(c.SetDatabaseName(u"agenda"));
    // Both sharing handles: the second takes the first one's connection.
    a.HandleShared = true;
    // Both flags must be set before the name is given, since the duplicate check runs inside
    // SetDatabaseName.
    b.HandleShared = true;
    b.SetDatabaseName(u"agenda");
    a.CreateDatabase();
    a.Open();
    // No file name was ever set on b; its connection comes from a, which is already open under the
    // same name.
    b.Open();
    EXPECT_EQ(b.Handle(), a.Handle());
    b.Close();
    EXPECT_TRUE(a.Connected()) << "the taken-over connection is only forgotten";
    EXPECT_NE(a.Handle(), nullptr);
    b.Open();
    // Closing runs differently in the two directions: b's Close leaves a connected, while the
    // Close of a, which owns the connection, also closes b.
    a.Close();
    EXPECT_FALSE(b.Connected()) << "a component never keeps a connection its owner freed";
    // An unused temporary database of the name gives way silently.
    TCVXDatabase& temp = Session().OpenDatabase(u"MEMORY");
    // The count drops to 0 but the session still lists the database, so the name is taken by a
    // component that nobody uses.
    Session().CloseDatabase(temp);
    TCVXDatabase named;
    EXPECT_NO_THROW(named.SetDatabaseName(u"memory"));
    EXPECT_EQ(Session().FindDatabase(u"MEMORY"), &named);
}

TEST_F(Sessions_, NotificationsFollowTheDatabasesLife) {
    std::vector<TCVXDatabaseEvent> events;
    // The handler holds a reference to a local vector while the session lives on after the test
    // body. It is therefore removed before the vector goes.
    Session().OnDBNotify = [&](TCVXDatabaseEvent e, TCVXDatabase&) { events.push_back(e); };
    {
        // The block ends the component's life inside the test, which brings the final dbRemove.
        // CreateDatabase adds no event of its own to the list.
        TCVXDatabase db;
        db.SetDatabaseName(u"agenda");
        db.SetDatabaseFileName((Dir / "agenda.cvx").u16string());
        db.CreateDatabase();
        db.Open();
        db.Close();
    }
    EXPECT_EQ(events, (std::vector<TCVXDatabaseEvent>{dbAdd, dbOpen, dbClose, dbRemove}));
    Session().OnDBNotify = nullptr;
}

TEST_F(Sessions_, ADatabaseMovesToTheDefaultSessionWhenItsSessionGoes) {
    // Held by pointer so that the session can be destroyed while its database is still alive and
    // open.
    auto calendar = std::make_unique<TCVXSession>();
    calendar->SetSessionName(u"Calendar");
    TCVXDatabase db(calendar.get());
    EXPECT_EQ(db.SessionName(), u"Calendar");
    db.SetDatabaseName(u"agenda");
    db.SetDatabaseFileName((Dir / "agenda.cvx").u16string());
    db.CreateDatabase();
    db.Open();
    calendar.reset();
    // The connection belonged to the old session and ends with it. The names of database and file
    // survive the move, so the Open below works under the default session.
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Session(), &Session());
    EXPECT_TRUE(db.SessionName().empty());
    db.Open();
    EXPECT_TRUE(db.Connected());
}

}  // namespace

namespace {

TEST(ComponentsState, ADatabaseThatOutlivesTheSetUpIsClosedAndSafeToFree) {
    vktest::TTempDir dir("outlive");
    // Declared outside the block so that it outlives the scope, which has to close the component
    // and clear its session pointer. The reset at the end then runs without any set-up.
    std::unique_ptr<TCVXDatabase> db;
    {
        TCVXComponentsScope scope;
        db = std::make_unique<TCVXDatabase>();
        db->SetDatabaseName(u"agenda");
        db->SetDatabaseFileName((dir / "agenda.cvx").u16string());
        db->CreateDatabase();
        db->Open();
    }
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(db->Session(), nullptr);
    db.reset();
}

}  // namespace

namespace {

// A dataset as the database component sees it: closing detaches it.
class TFakeDataSet : public ICVXDataSetLink {
public:
    // Attaches itself on construction, so the order of declaration in a test is the order in the
    // database's list.
    TFakeDataSet(TCVXDatabase& Db, std::vector<std::string>& Log, std::string Name, bool Query)
        : FDb(Db), FLog(Log), FName(std::move(Name)), FQuery(Query) {
        FDb.AttachDataSet(*this);
    }
    void CloseDataSet() override {
        FLog.push_back(FName);
        // The list shrinks while the database is still walking it, so its closing loop must cope
        // with entries that vanish during the call.
        if (FQuery) FDb.DetachDataSet(*this);  // a closed query leaves the list
    }
    bool IsQuery() const override { return FQuery; }

private:
    TCVXDatabase& FDb;
    std::vector<std::string>& FLog;
    std::string FName;
    bool FQuery;
};

TEST_F(Sessions_, ClosingClosesQueriesFirstThenTheOtherDataSetsLastToFirst) {
    TCVXDatabase db;
    db.SetDatabaseName(u"agenda");
    db.SetDatabaseFileName((Dir / "agenda.cvx").u16string());
    db.CreateDatabase();
    db.Open();
    std::vector<std::string> log;
    // Attached as table1, query1, table2, query2. The queries go first in that order, and the
    // tables follow from the end, which gives query1, query2, table2, table1.
    TFakeDataSet t1(db, log, "table1", false), q1(db, log, "query1", true), t2(db, log, "table2", false),
        q2(db, log, "query2", true);
    EXPECT_EQ(db.DataSetCount(), 4);
    db.Close();
    EXPECT_EQ(log, (std::vector<std::string>{"query1", "query2", "table2", "table1"}));
    // The two tables do not detach themselves in CloseDataSet, so they remain in the list.
    EXPECT_EQ(db.DataSetCount(), 2);
}

TEST_F(Sessions_, MovingToASessionWhereTheNameIsTakenClearsTheName) {
    TCVXSession other;
    other.SetSessionName(u"Other");
    TCVXDatabase there(&other);
    there.SetDatabaseName(u"agenda");
    TCVXDatabase here;
    here.SetDatabaseName(u"agenda");
    // The error does not undo the move: the component ends up in the other session, without a
    // name.
    EXPECT_EQ(ErrorOf([&] { here.SetSessionName(u"Other"); }), "Duplicate database name 'agenda'");
    EXPECT_TRUE(here.DatabaseName().empty());
    EXPECT_EQ(here.Session(), &other);
    // A session name no session has leaves the component where it was until it opens.
    TCVXDatabase loose;
    loose.SetSessionName(u"Nobody");
    EXPECT_EQ(loose.Session(), &Session());
}

}  // namespace

namespace {

TEST_F(Sessions_, AConnectionIsTakenOverOnlyWithinItsSession) {
    const auto file = Dir / "agenda.cvx";
    TCVXDatabase owner;
    owner.SetDatabaseName(u"agenda");
    owner.SetDatabaseFileName(file.u16string());
    owner.CreateDatabase();
    owner.Open();
    std::vector<TCVXDatabaseEvent> events;
    // Set after the owner was opened, so the list holds only what happens to the taker.
    Session().OnDBNotify = [&](TCVXDatabaseEvent e, TCVXDatabase&) { events.push_back(e); };
    TCVXDatabase taker;
    taker.SetDatabaseName(u"calendar");
    // SetHandle counts as an opening and is announced with dbOpen, although no file is opened.
    taker.SetHandle(owner.Handle());
    EXPECT_EQ(taker.Handle(), owner.Handle());
    EXPECT_EQ(events, (std::vector<TCVXDatabaseEvent>{dbAdd, dbOpen}));
    taker.Close();
    EXPECT_TRUE(owner.Handle()->GetConnected()) << "the taker only forgets it";
    taker.SetHandle(owner.Handle());
    // The owner frees the connection, and the taker's handle must become null with it rather than
    // point at a freed object.
    owner.Close();
    EXPECT_EQ(taker.Handle(), nullptr);

    // Opened again so that the refusal below is about a live handle and not about a null one.
    owner.Open();
    TCVXSession other;
    other.SetSessionName(u"Other");
    TCVXDatabase stranger(&other);
    stranger.SetDatabaseName(u"agenda");
    EXPECT_EQ(ErrorOf([&] { stranger.SetHandle(owner.Handle()); }), "Database handle owned by a different session");
    EXPECT_FALSE(stranger.Connected());
    Session().OnDBNotify = nullptr;
}

}  // namespace
