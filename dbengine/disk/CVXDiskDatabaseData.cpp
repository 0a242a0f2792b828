/*
 * Ties sessions to one database file and owns the objects that work on it: page manager, system
 * directory, sessions file, table list and table locks. The first ConnectSession opens them and
 * the disconnect of the last session closes them. Session changes reach the file through Commit;
 * the table list is saved apart from them, in a commit of its own under SystemSessionID. With
 * several processes on the file, table locks guard the commit and the list is read again before it
 * is changed. A single-user connection that finds the file taken goes on as a read-only reader
 * following the other writer.
 */
#include "dbengine/disk/CVXDiskDatabaseData.h"

#include <algorithm>

#include "dbengine/core/CVXSession.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/disk/CVXJournal.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

// 200 tries with 20 ms after each make LockTables give up after about 4 seconds.
constexpr std::int32_t TablesLockAttempts = 200;
constexpr std::int32_t TablesLockDelayMS = 20;
// A write refused because the database is open read-only (for instance a
// single-user connection that fell back to read-only while another process
// holds the database).
constexpr std::int32_t ReadOnlyWriteError = 30454;

// The name a new database is built under before it replaces the target.
std::filesystem::path BuildName(const std::filesystem::path& FileName) {
    // The suffix is added to the path's text, not as a new element: data.db becomes data.db-new in
    // the same directory, ready to be renamed.
    std::filesystem::path p = FileName;
    p += "-new";
    return p;
}

void RemoveIfExists(ICVXFileSystem& FileSystem, const std::filesystem::path& FileName) {
    int error = 0;
    if (FileSystem.Exists(FileName) && !FileSystem.Remove(FileName, error))
        throw ECVXException(30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s",
                            {FileName.string(), error, SystemErrorText(error)});
}

}  // namespace

TCVXDiskDatabaseData::TCVXDiskDatabaseData(ICVXFileSystem& FileSystem, std::filesystem::path DatabaseName,
                                           ICVXSleeper& Sleeper, ICVXLockClock& Clock, ICVXRandomSource& Random)
    : FFileSystem(FileSystem),
      FSleeper(Sleeper),
      FClock(Clock),
      FRandom(Random),
      FFileName(std::move(DatabaseName)) {
    // The parameter hides the base class's DatabaseName and has been moved from by now, so the
    // member is named in full and filled from FFileName.
    TCVXDatabaseData::DatabaseName = FFileName.u16string();
    MultiUser = true;
}

TCVXDiskDatabaseData::~TCVXDiskDatabaseData() { CloseDatabaseFiles(); }

TCVXDiskPageManager& TCVXDiskDatabaseData::DiskPageManager() {
    if (!FDiskPageManager) throw ECVXException(10459, "Error - database file is not opened.");
    return *FDiskPageManager;
}

TCVXDatabaseTableLockManager& TCVXDiskDatabaseData::TableLockManager() {
    if (!FTableLockManager) throw ECVXException(10459, "Error - database file is not opened.");
    return *FTableLockManager;
}

// --- open and close -------------------------------------------------------------------------------

void TCVXDiskDatabaseData::OpenDatabaseFiles(bool Exclusive, bool& RepairNeeded) {
    // The page manager comes first because the rest works on its pages, then the directory, which
    // knows where the sessions and table list files start. The lock manager needs the session
    // count read before it. A failure at any step closes what was opened and passes the exception
    // on.
    try {
        FDiskPageManager = std::make_unique<TCVXDiskPageManager>(FFileSystem, FSleeper);
        FDiskPageManager->SetRandomSource(FRandom);
        bool readOnly = ReadOnly;
        FDiskPageManager->OpenDatabase(FFileName, FPassword, readOnly, RepairNeeded, Exclusive, MultiUser);
        ReadOnly = readOnly;
        FPassword = FDiskPageManager->Password();
        FPageSize = FDiskPageManager->DBHeader().PageSize;
        FPageCountInExtent = FDiskPageManager->DBHeader().PageCountInExtent;
        FSystemDir = std::make_unique<TCVXSystemDirectory>(*FDiskPageManager);
        FSystemDir->LoadDirectory();
        FActiveSessionsFile = std::make_unique<TCVXActiveSessionsFile>(*FDiskPageManager);
        FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
        FMaxSessionCount = static_cast<std::uint32_t>(FActiveSessionsFile->MaxSessionCount());
        FTableListFile = std::make_unique<TCVXTableListFile>(*FDiskPageManager);
        FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
        FTableListFile->Load();
        FTableLockManager = std::make_unique<TCVXDatabaseTableLockManager>(
            static_cast<std::int32_t>(FMaxSessionCount), *FDiskPageManager, Exclusive && !ReadOnly, FSleeper, FClock,
            FRandom);
        FPageManager = FDiskPageManager.get();
    } catch (...) {
        CloseDatabaseFiles();
        throw;
    }
}

void TCVXDiskDatabaseData::CloseDatabaseFiles() {
    // Table objects hold on to the page manager and their internal files: they go
    // first, so none is found again after a reconnect pointing at freed pages.
    while (!TableDataList().empty()) FreeTableData(TableDataList().front().get());
    FSystemDir.reset();
    FTableListFile.reset();
    FActiveSessionsFile.reset();
    FTableLockManager.reset();
    FPageManager = nullptr;
    if (FDiskPageManager) {
        // Errors end here because the destructor and catch blocks call this: an exception would
        // end the program in the one and replace the first error in the other.
        try {
            FDiskPageManager->CloseDatabase();
        } catch (...) {
        }
        FDiskPageManager.reset();
    }
    FSingleUserConnected = false;
    // Following had turned MultiUser on for a single-user connection; this puts it back.
    if (FFollowsOtherWriter) MultiUser = false;
    FFollowsOtherWriter = false;
}

// The first session opens the file and fixes its mode; a later one asking for the other mode gets
// 20235. The session is entered in the sessions file before the base class adds it to the list, so
// a refused one leaves the list as it was.
void TCVXDiskDatabaseData::ConnectSession(TCVXBaseSession& Session) {
    TCVXDatabaseLock lock(*this);
    if (!IsOpened()) {
        bool repair = false;
        MultiUser = Session.MultiUser;
        OpenDatabaseFiles(Session.Exclusive, repair);
        Session.RepairNeeded = repair;
        Session.MultiUser = MultiUser;
    }
    try {
        // While another writer is followed MultiUser is true, yet the sessions asked for
        // single-user mode: the test then compares with false and lets further ones of that kind
        // join.
        if (Session.MultiUser != (MultiUser && !FFollowsOtherWriter))
            throw ECVXException(20235, "Cannot open database in multi-user and signle-user mode at the same time");
        std::int32_t sessionID = 0;
        if (MultiUser) {
            if (!FFollowsOtherWriter) sessionID = FActiveSessionsFile->MultiUserConnect();
        } else if (!FSingleUserConnected) {
            // The connection belongs to the process, not the session: a second single-user session
            // skips this block. A refusal means another process holds the file, and this one goes
            // on read-only.
            FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
            if (!FSingleUserConnected) {
                ReadOnly = true;
                FollowOtherWriter();
            }
            FDiskPageManager->SetKeepJournal(FSingleUserConnected && !ReadOnly);
        }
        TCVXDatabaseData::ConnectSession(Session);
        Session.SessionID = sessionID;
        if (ReadOnly) Session.ReadOnly = true;
    } catch (...) {
        // A database no session uses is not kept open.
        if (SessionList().empty()) CloseDatabaseFiles();
        throw;
    }
}

void TCVXDiskDatabaseData::FollowOtherWriter() {
    // The other program commits into the file whenever it likes: nothing read
    // before may be trusted later. Reading as a connection of a shared
    // database does (each operation under the table's shared lock, with the
    // table's counters read again and each page checked against the file,
    // nothing read ahead) sees every commit the other program made before
    // the operation began. The sessions file is left as it is: the other
    // program holds every connection byte.
    if (!SessionList().empty()) return;  // a session of this process reads the file already
    FFollowsOtherWriter = true;
    MultiUser = true;
    FDiskPageManager->SetMultiUser(true);
    FDiskPageManager->DatabaseFile().SetReadAhead(0, 0);
    FDiskPageManager->InvalidateSharedCache();
}

void TCVXDiskDatabaseData::DisconnectSession(TCVXBaseSession& Session) {
    TCVXDatabaseLock lock(*this);
    const auto& sessions = SessionList();
    if (std::find(sessions.begin(), sessions.end(), &Session) == sessions.end()) return;
    // Nothing to undo: a follower was never entered in the sessions file.
    if (FFollowsOtherWriter) {
    } else if (MultiUser) {
        FActiveSessionsFile->MultiUserDisconnect(Session.SessionID);
    } else if (FSingleUserConnected && sessions.size() == 1) {
        // Counted before the base class removes this session, so 1 means it is the last: with two
        // sessions, the first to leave keeps the connection.
        FActiveSessionsFile->SingleUserDisconnect();
        FSingleUserConnected = false;
        FDiskPageManager->SetKeepJournal(false);
    }
    TCVXDatabaseData::DisconnectSession(Session);
    if (!SessionList().empty()) return;
    if (Session.InTransaction) {
        // Has to come before the close, after which Rollback would throw 10459. It takes the
        // database lock again on this thread, so that lock must allow nesting.
        Rollback(Session.SessionID);
        Session.InTransaction = false;
    }
    CloseDatabaseFiles();
}

std::size_t TCVXDiskDatabaseData::SessionCount() {
    TCVXDatabaseLock lock(*this);
    return SessionList().size();
}

// --- create ------------------------------------------------------------------------------------------

void TCVXDiskDatabaseData::CreateDatabase() {
    // The new file is built whole under its own name and then renamed, so a failure while building
    // leaves a database file already at the target as it was. The page manager used here is a
    // local one: the database is still closed afterwards and opens with the first session.
    TCVXDatabaseLock lock(*this);
    if (IsOpened()) throw ECVXException(10461, "Error - database file %s is in use.", {FFileName.string()});
    const std::filesystem::path building = BuildName(FFileName);
    RemoveIfExists(FFileSystem, building);
    try {
        TCVXDiskPageManager manager(FFileSystem, FSleeper);
        manager.SetRandomSource(FRandom);
        manager.CreateAndOpenDatabase(building, FPassword, FPageSize, FPageCountInExtent);
        TCVXSystemDirectory directory(manager);
        directory.CreateDirectory();
        TCVXActiveSessionsFile sessions(manager);
        const std::int32_t sessionsStart = sessions.CreateFile(static_cast<std::int32_t>(FMaxSessionCount));
        TCVXTableListFile tables(manager);
        const std::int32_t tablesStart = tables.CreateFile();
        directory.CreateFile(dbftActiveSessionsList, sessionsStart);
        directory.CreateFile(dbftTablesList, tablesStart);
        directory.SaveDirectory();
        manager.ApplyChanges(SystemSessionID);
        // Closed by hand, since the manager lives until the end of the block and an open file may
        // refuse to be renamed.
        manager.CloseDatabase();
        // A journal of an older file of that name must never meet the new one.
        RemoveIfExists(FFileSystem, TCVXJournal::JournalName(FFileName));
        int error = 0;
        if (!FFileSystem.Rename(building, FFileName, error))
            throw ECVXException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                                {FFileName.string(), error, SystemErrorText(error)});
    } catch (...) {
        // Results are ignored here so that the first error is the one the caller sees. The local
        // page manager is already gone at this point.
        int error = 0;
        FFileSystem.Remove(building, error);
        FFileSystem.Remove(TCVXJournal::JournalName(building), error);
        throw;
    }
}

// --- transactions -------------------------------------------------------------------------------------

std::int32_t TCVXDiskDatabaseData::GetNewObjectId() {
    TCVXDatabaseLock lock(*this);
    return DiskPageManager().GetNextObjectID();
}

void TCVXDiskDatabaseData::RefuseWhenReadOnly() const {
    if (ReadOnly) throw ECVXException(ReadOnlyWriteError, "Cannot commit changes. The database is open read-only");
}

// The locks on the modified tables come before the write and go after it. If they cannot be had,
// nothing is written and 20233 is raised; if the write itself throws, they stay until Rollback
// clears them.
void TCVXDiskDatabaseData::Commit(std::int32_t SessionID, bool DoFlushBuffers) {
    TCVXDatabaseLock lock(*this);
    DiskPageManager();  // 10459 while closed
    RefuseWhenReadOnly();
    if (MultiUser && !TableLockManager().AddRWLocksBeforeCommit(SessionID))
        throw ECVXException(20233, "Cannot commit changes. Locks of modified tables failed");
    // DoFlushBuffers asks for a commit that is on the disk when this returns:
    // the page manager already flushed the file before it removed the
    // journal (the commit point), so a flush here would find nothing to write.
    (void)DoFlushBuffers;
    TCVXDatabaseData::Commit(SessionID, false);
    if (MultiUser) TableLockManager().ClearTransactionLocks(SessionID);
}

void TCVXDiskDatabaseData::Rollback(std::int32_t SessionID) {
    TCVXDatabaseLock lock(*this);
    DiskPageManager();  // 10459 while closed
    if (MultiUser) TableLockManager().ClearTransactionLocks(SessionID);
    TCVXDatabaseData::Rollback(SessionID);
}

std::int64_t TCVXDiskDatabaseData::CommittedState() {
    // A commit takes some milliseconds (its flushes): look often, and give
    // up only when one seems to stay open.
    constexpr std::int32_t Attempts = 10000;
    // The lock is taken anew for each try and released before the sleep, so other threads can work
    // in between. 10000 tries with 1 ms after each make about 10 seconds or more before 20213.
    for (std::int32_t i = 0; i < Attempts; ++i) {
        std::int32_t state = 0;
        {
            TCVXDatabaseLock lock(*this);
            // Widened through unsigned: a stored -1 comes back as 4294967295, so the result is
            // never negative.
            if (DiskPageManager().ReadCommitState(state)) return static_cast<std::uint32_t>(state);
        }
        FSleeper.Sleep(1);
    }
    throw ECVXException(20213, "Database is locked");
}

// Does nothing unless another writer is followed; then the next read goes to the file again.
void TCVXDiskDatabaseData::ForgetReads() {
    TCVXDatabaseLock lock(*this);
    if (FFollowsOtherWriter && FDiskPageManager) FDiskPageManager->InvalidateSharedCache();
}

void TCVXDiskDatabaseData::FlushBuffers() { DiskPageManager().DatabaseFile().FlushFileBuffers(); }

void TCVXDiskDatabaseData::TruncateDatabase() { DiskPageManager().TruncateDatabase(); }

bool TCVXDiskDatabaseData::SuppressDBHeaderErrors() const {
    return FDiskPageManager && FDiskPageManager->IsOpened() && FDiskPageManager->FreeSpaceManager().SuppressDBHeaderErrors();
}

void TCVXDiskDatabaseData::SetSuppressDBHeaderErrors(bool Value) {
    if (FDiskPageManager && FDiskPageManager->IsOpened()) FDiskPageManager->FreeSpaceManager().SetSuppressDBHeaderErrors(Value);
}

std::int32_t TCVXDiskDatabaseData::GetDBFileConnectionsCount() {
    if (!FActiveSessionsFile) throw ECVXException(10459, "Error - database file is not opened.");
    return FActiveSessionsFile->GetDBFileConnectionsCount();
}

void TCVXDiskDatabaseData::LockTables() {
    TCVXDiskPageManager& manager = DiskPageManager();
    for (std::int32_t i = 0; i < TablesLockAttempts; ++i) {
        if (manager.LockTables()) return;
        FSleeper.Sleep(TablesLockDelayMS);
    }
    throw ECVXException(20210, "Database tables are locked");
}

void TCVXDiskDatabaseData::UnlockTables() {
    if (!DiskPageManager().UnlockTables()) throw ECVXException(20211, "Cannot unlock database tables");
}

// --- table list ------------------------------------------------------------------------------------------

TCVXTableListFile& TCVXDiskDatabaseData::TableList(std::int32_t NilCode) {
    if (!FTableListFile) throw ECVXException(NilCode, "Pointer is nil");
    return *FTableListFile;
}

std::vector<std::string> TCVXDiskDatabaseData::GetTablesList() {
    TCVXDatabaseLock lock(*this);
    return TableList(20129).GetTablesList();
}

void TCVXDiskDatabaseData::GetTablesList(rtl::TStringList& List) {
    for (const std::string& name : GetTablesList()) List.Add(rtl::AnsiToUnicode(name));
}

// The database owns the new object; the reference is good until the table is freed, at the latest
// when the files are closed.
TCVXTableData& TCVXDiskDatabaseData::CreateTableData(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(*this);
    auto table = std::make_unique<TCVXDiskTableData>(*this);  // 10459 while the file is closed
    table->SetTableName(Cursor.TableName);
    return AddTableData(std::move(table));
}

// Runs after a change to the list in memory, with the database lock held by the caller. The commit
// is separate from any session's transaction, so a session's Rollback does not undo it. On failure
// the pages are cancelled and the list is read back to match the file; an error in that is dropped
// in favour of the first.
void TCVXDiskDatabaseData::SaveTableList() {
    try {
        FTableListFile->Save();
        FDiskPageManager->ApplyChanges(SystemSessionID);
    } catch (...) {
        FDiskPageManager->CancelChanges(SystemSessionID);
        try {
            FTableListFile->Load();
        } catch (...) {
        }
        throw;
    }
}

void TCVXDiskDatabaseData::AddTableToList(std::int32_t TableID, const std::string& TableName,
                                          std::int32_t MetadataFilePageNo, std::int32_t MostUpdatedFilePageNo,
                                          std::int32_t LocksFilePageNo) {
    TCVXDatabaseLock lock(*this);
    TCVXTableListFile& list = TableList(20129);
    // Refused before the list in memory is touched, so a read-only database never holds an entry
    // it cannot save.
    RefuseWhenReadOnly();
    // Another process may have changed the list since it was read.
    list.Load();
    list.AddTable(TableID, TableName, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
    SaveTableList();
}

TCVXTableListItem TCVXDiskDatabaseData::OpenTableInList(const std::string& TableName) {
    TCVXDatabaseLock lock(*this);
    TCVXTableListFile& list = TableList(20129);
    // Read again only when the name is unknown, which finds a table another process has added
    // without a read on each open.
    if (!list.TableExists(TableName)) list.Load();
    return list.OpenTable(TableName);
}

void TCVXDiskDatabaseData::RemoveTableFromList(const std::string& TableName) {
    TCVXDatabaseLock lock(*this);
    TCVXTableListFile& list = TableList(20130);
    RefuseWhenReadOnly();
    // Without this, saving an old copy would drop entries another process has added.
    list.Load();
    list.RemoveTable(TableName);
    SaveTableList();
}

void TCVXDiskDatabaseData::RenameTableInList(const std::string& TableName, const std::string& NewTableName) {
    TCVXDatabaseLock lock(*this);
    TCVXTableListFile& list = TableList(20131);
    RefuseWhenReadOnly();
    list.Load();
    list.RenameTable(TableName, NewTableName);
    SaveTableList();
}

// Gives the first pages TCVXDiskCheckOptions::Roots asks for; a root left out would make
// CheckDatabaseFile report its whole chain as lost. While closed, only the directory page is
// known.
std::vector<std::int32_t> TCVXDiskDatabaseData::ChainRoots() {
    TCVXDatabaseLock lock(*this);
    std::vector<std::int32_t> roots{SystemDirectoryPageNo};
    if (!FSystemDir) return roots;
    roots.push_back(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
    roots.push_back(FSystemDir->GetFileFirstPageNo(dbftTablesList));
    FTableListFile->Load();
    // Negative page numbers are left out: a table with 40, 41 and -1 adds 40 and 41.
    for (const auto& item : FTableListFile->Items())
        for (std::int32_t no : {item.MetaDataFilePageNo, item.MostUpdatedFilePageNo, item.LocksFilePageNo})
            if (no >= 0) roots.push_back(no);
    return roots;
}

}  // namespace dbengine
