#pragma once
// TCVXDiskDatabaseData: one database file while sessions of this process are
// connected to it. The first connection opens the file (page manager, system
// directory, sessions file, table list, lock manager); each connection gets
// its session id (multi-user: its own connection byte; single-user: 0, and
// the process holds every connection byte, or the database is read-only when
// another process is connected); the last disconnection rolls back an open
// transaction and closes the file. It also creates new databases, commits and
// rolls back a session's changes with the transaction locks, keeps the table
// list and hands out object ids.
//
// A new database is built under a sibling name and renamed over the target
// only when complete, so a failed create leaves neither a half-made file nor
// damage to a file that was there before.
//
// A read-only database (opened so, or a single-user connection that fell back
// to read-only because another process holds the database) refuses Commit and
// every change of the table list with 30454 before anything is written; a
// session's changes can only be rolled back there. The fall-back reads as a
// connection of a shared database reads (nothing kept from one operation to
// the next unless the file says it is current), so it sees what the holder
// commits. The holder takes no table locks: an operation that runs while
// the holder writes its commit may see part of it, so a query statement
// looks at the head's commit counter (CommittedState) before and after it
// runs, and runs again when a commit came between.
//
// It is the engine core's database object of the disk engine: the core's
// session list, lock, table objects and page-store pointer are its own. The
// core's ReadOnly, MultiUser and DatabaseName fields are the database's state
// (ReadOnly and the page-store settings below are read before the first
// connection and updated by it); the core's page-store pointer is the disk
// page manager while the file is open and null otherwise.
//
// Every operation but FlushBuffers, TruncateDatabase, GetDBFileConnectionsCount,
// LockTables and UnlockTables runs under the database's lock (Lock,
// TCVXDatabaseLock). The table list's changes are saved and committed for the
// system session at once, outside any session's transaction.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/disk/CVXSystemFiles.h"
#include "dbengine/disk/CVXTableLocks.h"

namespace dbengine {

class TCVXDiskDatabaseData : public TCVXDatabaseData {
public:
    TCVXDiskDatabaseData(ICVXFileSystem& FileSystem, std::filesystem::path DatabaseName,
                         ICVXSleeper& Sleeper = SystemSleeper(), ICVXLockClock& Clock = SystemLockClock(),
                         ICVXRandomSource& Random = SystemRandomSource());
    // Frees the table objects, then closes the file.
    ~TCVXDiskDatabaseData() override;

    // Settings of the creator, before the first use.
    std::uint32_t FMaxSessionCount = 500;
    std::uint16_t FPageSize = 4096;
    std::uint16_t FPageCountInExtent = 8;
    TCVXPassword FPassword{"", craRijndael_128};

    // The session brings MultiUser and Exclusive; it gets its SessionID,
    // RepairNeeded, the database's MultiUser and ReadOnly when the database is
    // read-only (opened so, or the single-user fall-back).
    void ConnectSession(TCVXBaseSession& Session) override;
    // The last session's open transaction is rolled back, then the file closes.
    void DisconnectSession(TCVXBaseSession& Session) override;
    std::size_t SessionCount();
    // The names in the stored table list (not only the open tables).
    void GetTablesList(rtl::TStringList& List) override;
    std::vector<std::string> GetTablesList();
    // Works on a closed object and leaves it closed.
    void CreateDatabase() override;
    // A disk table object (TCVXDiskTableData) named by the cursor's table
    // name; 10459 while the file is closed.
    TCVXTableData& CreateTableData(TCVXCursor& Cursor) override;
    std::int32_t GetNewObjectId() override;
    // 20233 and nothing written when the modified tables' locks cannot be had;
    // 30454 in a read-only database.
    void Commit(std::int32_t SessionID, bool DoFlushBuffers = false) override;
    // The session's transaction locks go, then its pages, then every table
    // object rolls the session back.
    void Rollback(std::int32_t SessionID) override;
    void FlushBuffers() override;
    // The single-user fall-back (see FollowOtherWriter).
    bool FollowsOtherWriter() const override { return FFollowsOtherWriter; }
    // The head's commit counter as the file holds it, read once the head
    // says no commit is being written (a commit marks the head before its
    // first page and counts itself in it after its last). 20213 when a
    // commit stays under way for about ten seconds (its writer may have died).
    std::int64_t CommittedState() override;
    // The pages kept in the shared cache go (the fall-back only).
    void ForgetReads() override;
    // Cuts the file after its last used page (after a compact copy).
    void TruncateDatabase();
    // Repair mode, kept by the free-space manager while the file is open:
    // record pages are then read as they are, whatever their header says
    // (False, and a set is ignored, while the file is closed).
    bool SuppressDBHeaderErrors() const;
    void SetSuppressDBHeaderErrors(bool Value);
    std::int32_t GetDBFileConnectionsCount();
    void LockTables();    // 20210 after 200 attempts 20 ms apart
    void UnlockTables();  // 20211

    void AddTableToList(std::int32_t TableID, const std::string& TableName, std::int32_t MetadataFilePageNo,
                        std::int32_t MostUpdatedFilePageNo, std::int32_t LocksFilePageNo);
    TCVXTableListItem OpenTableInList(const std::string& TableName);
    void RemoveTableFromList(const std::string& TableName);
    void RenameTableInList(const std::string& TableName, const std::string& NewTableName);

    // The first pages of every chain the database holds (directory, sessions
    // file, table list and each table's files), for the file checker.
    std::vector<std::int32_t> ChainRoots();

    bool IsOpened() const { return FDiskPageManager != nullptr; }
    bool SingleUserConnected() const { return FSingleUserConnected; }
    bool Encrypted() const { return FDiskPageManager && FDiskPageManager->Encrypted(); }
    const std::filesystem::path& FileName() const { return FFileName; }
    // 10459 while the file is closed.
    TCVXDiskPageManager& DiskPageManager();
    TCVXDatabaseTableLockManager& TableLockManager();

private:
    void OpenDatabaseFiles(bool Exclusive, bool& RepairNeeded);
    void CloseDatabaseFiles();
    // Makes this process read the file as one whose pages another program
    // changes at any time (the single-user fall-back): database and page
    // store in multi-user mode, no pages read ahead or kept from before.
    void FollowOtherWriter();
    // 30454 when the database is read-only.
    void RefuseWhenReadOnly() const;
    TCVXTableListFile& TableList(std::int32_t NilCode);
    // Saves the list for the system session and commits it; on failure the
    // system session's changes are dropped and the list is read again.
    void SaveTableList();

    ICVXFileSystem& FFileSystem;
    ICVXSleeper& FSleeper;
    ICVXLockClock& FClock;
    ICVXRandomSource& FRandom;
    std::filesystem::path FFileName;
    bool FSingleUserConnected = false;
    // A single-user connection that fell back to read-only reads as a
    // connection of a shared database would (see FollowOtherWriter).
    bool FFollowsOtherWriter = false;
    std::unique_ptr<TCVXDiskPageManager> FDiskPageManager;
    std::unique_ptr<TCVXSystemDirectory> FSystemDir;
    std::unique_ptr<TCVXActiveSessionsFile> FActiveSessionsFile;
    std::unique_ptr<TCVXTableListFile> FTableListFile;
    std::unique_ptr<TCVXDatabaseTableLockManager> FTableLockManager;
};

}  // namespace dbengine
