/*
 * Checks the object that holds a database's open tables and connected sessions, using the
 * in-memory engine of the test support. Cursors that name the same table share one table object,
 * found through the cursor's TableName. Commit and Rollback pass the session's number on to the
 * pages, whose log the tests read, and a rollback then looks after that session's temporary
 * indexes. The remaining tests cover object ids, the order in which tables are destroyed and the
 * reentrant lock.
 */
#include "dbengine/core/CVXDatabaseData.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/dbengine/core/MemoryEngine.h"

using namespace dbengine;
using namespace coretest;

namespace {

// The name has to be on the cursor first, because the lookup reads it from there. A second cursor
// with the same name gets the existing table object and opens it once more.
TCVXTableData& OpenTable(TCVXDatabaseData& Db, TCVXCursor& Cursor, const char16_t* Name) {
    Cursor.TableName = Name;
    TCVXTableData& t = Db.FindOrCreateTableData(Cursor);
    t.OpenTable(Cursor);
    return t;
}

TEST(DatabaseData, ATableIsFoundWhateverTheCaseOfItsName) {
    TMemoryDatabaseData db;
    TCVXCursor a, b, c;
    TCVXTableData& days = OpenTable(db, a, u"days");
    EXPECT_EQ(&OpenTable(db, b, u"DAYS"), &days);
    EXPECT_EQ(db.TableDataList().size(), 1u);
    EXPECT_NE(&OpenTable(db, c, u"contactos"), &days);
    // Changes only the name to look for; the table that c opened stays in the list.
    c.TableName = u"Contactos";
    EXPECT_NE(db.FindTableData(c), nullptr);
    c.TableName = u"missing";
    EXPECT_EQ(db.FindTableData(c), nullptr);
}

TEST(DatabaseData, TableExistsListsOnlyOpenTables) {
    TMemoryDatabaseData db;
    TCVXCursor a;
    EXPECT_FALSE(db.TableExists(u"days"));
    OpenTable(db, a, u"days");
    EXPECT_TRUE(db.TableExists(u"DAYS"));
    EXPECT_FALSE(db.TableExists(u"day"));
    db.FreeTableData(db.FindTableData(a));
    EXPECT_FALSE(db.TableExists(u"days"));
}

TEST(DatabaseData, SessionsConnectAndTheLastDisconnectLetsTheObjectGo) {
    TMemoryDatabaseData db;
    TFakeSession s1(-1), s2(-1);
    db.ConnectSession(s1);
    db.ConnectSession(s2);
    // Both sessions start with -1; connecting gives the first one number 0.
    EXPECT_EQ(s1.SessionID, 0);
    EXPECT_EQ(db.SessionList(), (std::vector<TCVXBaseSession*>{&s1, &s2}));
    db.DisconnectSession(s1);
    EXPECT_FALSE(db.FreeIfNoSessionsConnected());
    db.DisconnectSession(s2);
    // The database is a local variable here, so the result only tells the caller that the object
    // may go; it must not delete itself.
    EXPECT_TRUE(db.FreeIfNoSessionsConnected());
}

TEST(DatabaseData, ObjectIdsAreUniqueAcrossTables) {
    TTableFixture f;
    TCVXFieldDefs fields;
    AddField(fields, "A", aftInteger);
    AddField(fields, "B", aftInteger);
    f.Create(fields);
    TCVXCursor other;
    other.TableName = u"U";
    TCVXTableData& u = f.db.FindOrCreateTableData(other);
    u.CreateTable(&other, fields, TCVXIndexDefs(), TCVXConstraintDefs());
    std::vector<std::int32_t> ids;
    for (TCVXTableData* t : {static_cast<TCVXTableData*>(f.table), &u})
        for (std::int32_t i = 0; i < 2; ++i) ids.push_back(t->FieldManager()->FieldDefs().GetDef(i).ObjectID);
    // The numbers come from one count for the whole database: the fixture's table took 1 and 2, so
    // U goes on with 3 and 4.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 4}));
}

TEST(DatabaseData, CommitAppliesAndRollbackCancelsTheSessionsPagesThenRebuildsItsTemporaryIndexes) {
    TTableFixture f;
    TCVXFieldDefs fields;
    AddField(fields, "NAME", aftString, 10);
    f.Create(fields);
    f.Insert([&](std::uint8_t* r) { SetText(f.Fields(), r, 0, "x"); });
    bool created = false;
    const std::string temp =
        rtl::U8(f.table->FindOrCreateIndex(f.cursor, List({u"NAME"}), List({u"ASC"}), List({u"CASE"}), created));
    const std::int32_t id = f.table->IndexManager()->IndexDefs().GetIndexDefByName(temp)->ObjectID;
    // Drops what creating the table and inserting the record logged, so that the checks below see
    // only commit and rollback.
    f.pages.Log.clear();

    f.db.Commit(0, true);
    EXPECT_EQ(f.pages.Log, (std::vector<std::string>{"apply 0"}));

    // The store went back under the table: the temporary index no longer
    // matches it and is rebuilt by the rollback.
    f.table->Store().TableState += 3;
    f.db.Rollback(0);
    EXPECT_EQ(f.pages.Log, (std::vector<std::string>{"apply 0", "cancel 0"}));
    EXPECT_EQ(f.factory.Store.Rebuilds[id], 1);
    // A rollback of another session's work leaves this session's index alone.
    f.table->Store().TableState += 1;
    f.db.Rollback(7);
    EXPECT_EQ(f.factory.Store.Rebuilds[id], 1);
}

TEST(DatabaseData, ARollbackWithoutTemporaryIndexesRebuildsNothing) {
    TTableFixture f;
    TCVXFieldDefs fields;
    AddField(fields, "NAME", aftString, 10);
    TCVXIndexDefs indexes;
    AddIndexDef(indexes, "BYNAME", "NAME");
    f.Create(fields, indexes);
    f.table->Store().TableState += 3;  // stored indexes are never rebuilt by a rollback
    f.db.Rollback(0);
    EXPECT_TRUE(f.factory.Store.Rebuilds.empty());
    EXPECT_EQ(f.pages.Log, (std::vector<std::string>{"cancel 0"}));
}

// A table object that notes when it goes.
class TNotingTable : public TMemoryTableData {
public:
    TNotingTable(TCVXDatabaseData& Db, std::vector<std::string>& Log) : TMemoryTableData(Db), FLog(Log) {}
    // This body runs before the base class is destroyed, so the table's name can still be read.
    ~TNotingTable() override { FLog.push_back(rtl::U8(TableName())); }

private:
    std::vector<std::string>& FLog;
};

class TNotingDatabase : public TMemoryDatabaseData {
public:
    explicit TNotingDatabase(std::vector<std::string>& Log) : FLog(Log) {}
    // FindOrCreateTableData comes here for a new table, so tables opened through OpenTable note
    // their end. AddTableData takes over ownership.
    TCVXTableData& CreateTableData(TCVXCursor& Cursor) override {
        auto t = std::make_unique<TNotingTable>(*this, FLog);
        t->SetTableName(Cursor.TableName);
        return AddTableData(std::move(t));
    }

private:
    std::vector<std::string>& FLog;
};

TEST(DatabaseData, TablesLeftOpenGoWithTheDatabaseFirstOneFirst) {
    // Declared before the database, because the tables write to it while they are being destroyed.
    std::vector<std::string> log;
    auto db = std::make_unique<TNotingDatabase>(log);
    TCVXCursor a, b, c;
    OpenTable(*db, a, u"one");
    OpenTable(*db, b, u"two");
    OpenTable(*db, c, u"three");
    db->FreeTableData(db->FindTableData(b));
    EXPECT_EQ(log, (std::vector<std::string>{"two"}));
    db.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"two", "one", "three"}));
}

TEST(DatabaseData, TheLockIsReentrantAndReleasedWhole) {
    TMemoryDatabaseData db;
    db.Lock();
    db.Lock();
    db.Unlock();
    db.Unlock();
    bool taken = false;
    std::thread other([&] {
        db.Lock();
        taken = true;
        db.Unlock();
    });
    // If the two Unlock calls had not released the lock, this would wait for ever instead of
    // failing an expectation. Joining also makes it sound to read taken afterwards.
    other.join();
    EXPECT_TRUE(taken);
}

}  // namespace
