#pragma once
// The engine-side object of one open database: its page store, the sessions
// connected to it, the table objects of its open tables, and the one lock
// that serialises all work on the database inside the process. Storage
// engines derive from it and supply table objects and object ids.
//
// Concurrency: the lock is re-entrant for the thread that holds it; the base
// operations take it themselves and the table objects' Lock delegates to it.
// Callers that also hold the process-wide database list take that first.
// Ownership: the database object owns its table objects (each lives until its
// engine frees it or the database object goes); sessions and the page store
// are not owned.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/storage/CVXSessionChanges.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXBaseSession;
class TCVXCursor;
class TCVXTableData;

class TCVXDatabaseData {
public:
    TCVXDatabaseData();
    // Frees every table object still open, first one first.
    virtual ~TCVXDatabaseData();
    TCVXDatabaseData(const TCVXDatabaseData&) = delete;
    TCVXDatabaseData& operator=(const TCVXDatabaseData&) = delete;

    // Appends the session (session id 0).
    virtual void ConnectSession(TCVXBaseSession& Session);
    virtual void DisconnectSession(TCVXBaseSession& Session);
    // True when no session is connected any more: the owner frees the object
    // then (an object does not free itself).
    virtual bool FreeIfNoSessionsConnected();
    // The names of the open tables.
    virtual void GetTablesList(rtl::TStringList& List);
    virtual void CreateDatabase() {}
    // A new table object named by the cursor's table name, appended to the
    // table list (AddTableData).
    virtual TCVXTableData& CreateTableData(TCVXCursor& Cursor) = 0;
    // The open table of the cursor's table name, whatever its letter case.
    virtual TCVXTableData* FindTableData(TCVXCursor& Cursor);
    virtual TCVXTableData& FindOrCreateTableData(TCVXCursor& Cursor);
    // An object id unique in the database.
    virtual std::int32_t GetNewObjectId() = 0;
    // The session's page changes reach the store.
    virtual void Commit(std::int32_t SessionID, bool DoFlushBuffers);
    // The session's page changes are thrown away, then every table rebuilds
    // the session's temporary indexes.
    virtual void Rollback(std::int32_t SessionID);
    virtual void FlushBuffers() {}
    // Whether another program commits into the database while this process
    // reads it, taking no lock that would keep its commits out of a
    // statement (a disk file held for one user by another program): a
    // reading statement is then run between two looks at CommittedState.
    virtual bool FollowsOtherWriter() const { return false; }
    // A mark of the last commit the store shows, taken once no commit is
    // being written into it (the wait is the engine's): two equal marks
    // around a statement mean it read one commit's state throughout.
    virtual std::int64_t CommittedState() { return 0; }
    // Drops what was read and kept from the store (after a statement that
    // read while another program wrote a commit: what it kept may be stamped
    // with the new commit's counters and hold the old bytes).
    virtual void ForgetReads() {}

    void Lock() { FCSect.lock(); }
    void Unlock() { FCSect.unlock(); }
    // Through GetTablesList, names compared without regard to case.
    bool TableExists(const rtl::String& TableName);
    // Frees a table object of this database (its engine calls this when the
    // last cursor closed it).
    void FreeTableData(TCVXTableData* TableData);

    const std::vector<TCVXBaseSession*>& SessionList() const { return FSessionList; }
    const std::vector<std::unique_ptr<TCVXTableData>>& TableDataList() const { return FTableDataList; }
    ICVXSessionChanges* PageManager() const { return FPageManager; }

    rtl::String DatabaseName;
    bool ReadOnly = false;
    std::int32_t TryCount = 20;
    std::int32_t DelayMS = 50;
    bool MultiUser = false;
    rtl::String SessionName;

protected:
    TCVXTableData& AddTableData(std::unique_ptr<TCVXTableData> TableData);

    ICVXSessionChanges* FPageManager = nullptr;

private:
    std::recursive_mutex FCSect;
    std::vector<TCVXBaseSession*> FSessionList;
    std::vector<std::unique_ptr<TCVXTableData>> FTableDataList;
};

// Holds a database object's lock for a scope.
class TCVXDatabaseLock {
public:
    explicit TCVXDatabaseLock(TCVXDatabaseData& Database) : FDatabase(Database) { FDatabase.Lock(); }
    ~TCVXDatabaseLock() { FDatabase.Unlock(); }
    TCVXDatabaseLock(const TCVXDatabaseLock&) = delete;
    TCVXDatabaseLock& operator=(const TCVXDatabaseLock&) = delete;

private:
    TCVXDatabaseData& FDatabase;
};

}  // namespace dbengine
