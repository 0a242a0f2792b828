#include "dbengine/disk/CVXDiskDatabaseData.h"

#include <algorithm>

#include "dbengine/disk/CVXJournal.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

constexpr std::int32_t TablesLockAttempts = 200;
constexpr std::int32_t TablesLockDelayMS = 20;
// A write refused because the database is open read-only (for instance a
// single-user connection that fell back to read-only while another process
// holds the database).
constexpr std::int32_t ReadOnlyWriteError = 30454;

// The name a new database is built under before it replaces the target.
std::filesystem::path BuildName(const std::filesystem::path& FileName) {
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
      FDatabaseName(std::move(DatabaseName)) {}

TCVXDiskDatabaseData::~TCVXDiskDatabaseData() { CloseDatabaseFiles(); }

TCVXDiskPageManager& TCVXDiskDatabaseData::PageManager() {
    if (!FPageManager) throw ECVXException(10459, "Error - database file is not opened.");
    return *FPageManager;
}

TCVXDatabaseTableLockManager& TCVXDiskDatabaseData::TableLockManager() {
    if (!FTableLockManager) throw ECVXException(10459, "Error - database file is not opened.");
    return *FTableLockManager;
}

// --- open and close -------------------------------------------------------------------------------

void TCVXDiskDatabaseData::OpenDatabaseFiles(TCVXDiskSession& Session, bool Exclusive, bool& RepairNeeded) {
    try {
        FPageManager = std::make_unique<TCVXDiskPageManager>(FFileSystem, FSleeper);
        FMultiUser = Session.MultiUser;
        bool readOnly = FReadOnly;
        FPageManager->OpenDatabase(FDatabaseName, FPassword, readOnly, RepairNeeded, Exclusive, FMultiUser);
        FReadOnly = readOnly;
        FPassword = FPageManager->Password();
        FPageSize = FPageManager->DBHeader().PageSize;
        FPageCountInExtent = FPageManager->DBHeader().PageCountInExtent;
        FSystemDir = std::make_unique<TCVXSystemDirectory>(*FPageManager);
        FSystemDir->LoadDirectory();
        FActiveSessionsFile = std::make_unique<TCVXActiveSessionsFile>(*FPageManager);
        FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
        FMaxSessionCount = static_cast<std::uint32_t>(FActiveSessionsFile->MaxSessionCount());
        FTableListFile = std::make_unique<TCVXTableListFile>(*FPageManager);
        FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
        FTableListFile->Load();
        FTableLockManager = std::make_unique<TCVXDatabaseTableLockManager>(
            static_cast<std::int32_t>(FMaxSessionCount), *FPageManager, Exclusive && !FReadOnly, FSleeper, FClock,
            FRandom);
    } catch (...) {
        CloseDatabaseFiles();
        throw;
    }
}

void TCVXDiskDatabaseData::CloseDatabaseFiles() {
    FSystemDir.reset();
    FTableListFile.reset();
    FActiveSessionsFile.reset();
    FTableLockManager.reset();
    if (FPageManager) {
        try {
            FPageManager->CloseDatabase();
        } catch (...) {
        }
        FPageManager.reset();
    }
    FSingleUserConnected = false;
}

void TCVXDiskDatabaseData::ConnectSession(TCVXDiskSession& Session) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    if (!IsOpened()) {
        bool repair = false;
        OpenDatabaseFiles(Session, Session.Exclusive, repair);
        Session.RepairNeeded = repair;
        Session.MultiUser = FMultiUser;
    }
    try {
        if (Session.MultiUser != FMultiUser)
            throw ECVXException(20235, "Cannot open database in multi-user and signle-user mode at the same time");
        if (FMultiUser) {
            Session.SessionID = FActiveSessionsFile->MultiUserConnect();
        } else {
            Session.SessionID = 0;
            if (!FSingleUserConnected) {
                FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
                if (!FSingleUserConnected) FReadOnly = true;
            }
        }
        FSessionList.push_back(&Session);
    } catch (...) {
        // A database no session uses is not kept open.
        if (FSessionList.empty()) CloseDatabaseFiles();
        throw;
    }
}

void TCVXDiskDatabaseData::DisconnectSession(TCVXDiskSession& Session) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    const auto it = std::find(FSessionList.begin(), FSessionList.end(), &Session);
    if (it == FSessionList.end()) return;
    if (FMultiUser) {
        FActiveSessionsFile->MultiUserDisconnect(Session.SessionID);
    } else if (FSingleUserConnected && FSessionList.size() == 1) {
        FActiveSessionsFile->SingleUserDisconnect();
        FSingleUserConnected = false;
    }
    FSessionList.erase(it);
    if (!FSessionList.empty()) return;
    if (Session.InTransaction) {
        Rollback(Session.SessionID);
        Session.InTransaction = false;
    }
    CloseDatabaseFiles();
}

std::size_t TCVXDiskDatabaseData::SessionCount() {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    return FSessionList.size();
}

// --- create ------------------------------------------------------------------------------------------

void TCVXDiskDatabaseData::CreateDatabase() {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    if (IsOpened()) throw ECVXException(10461, "Error - database file %s is in use.", {FDatabaseName.string()});
    const std::filesystem::path building = BuildName(FDatabaseName);
    RemoveIfExists(FFileSystem, building);
    try {
        TCVXDiskPageManager manager(FFileSystem, FSleeper);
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
        manager.CloseDatabase();
        // A journal of an older file of that name must never meet the new one.
        RemoveIfExists(FFileSystem, TCVXJournal::JournalName(FDatabaseName));
        int error = 0;
        if (!FFileSystem.Rename(building, FDatabaseName, error))
            throw ECVXException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                                {FDatabaseName.string(), error, SystemErrorText(error)});
    } catch (...) {
        int error = 0;
        FFileSystem.Remove(building, error);
        FFileSystem.Remove(TCVXJournal::JournalName(building), error);
        throw;
    }
}

// --- transactions -------------------------------------------------------------------------------------

std::int32_t TCVXDiskDatabaseData::GetNewObjectId() {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    return PageManager().GetNextObjectID();
}

void TCVXDiskDatabaseData::RefuseWhenReadOnly() const {
    if (FReadOnly) throw ECVXException(ReadOnlyWriteError, "Cannot commit changes. The database is open read-only");
}

void TCVXDiskDatabaseData::Commit(std::int32_t SessionID, bool DoFlushBuffers) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    TCVXDiskPageManager& manager = PageManager();
    RefuseWhenReadOnly();
    if (FMultiUser && !TableLockManager().AddRWLocksBeforeCommit(SessionID))
        throw ECVXException(20233, "Cannot commit changes. Locks of modified tables failed");
    manager.ApplyChanges(SessionID);
    if (DoFlushBuffers) FlushBuffers();
    if (FMultiUser) TableLockManager().ClearTransactionLocks(SessionID);
}

void TCVXDiskDatabaseData::Rollback(std::int32_t SessionID) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    TCVXDiskPageManager& manager = PageManager();
    if (FMultiUser) TableLockManager().ClearTransactionLocks(SessionID);
    manager.CancelChanges(SessionID);
}

void TCVXDiskDatabaseData::FlushBuffers() { PageManager().DatabaseFile().FlushFileBuffers(); }

void TCVXDiskDatabaseData::TruncateDatabase() { PageManager().TruncateDatabase(); }

std::int32_t TCVXDiskDatabaseData::GetDBFileConnectionsCount() {
    if (!FActiveSessionsFile) throw ECVXException(10459, "Error - database file is not opened.");
    return FActiveSessionsFile->GetDBFileConnectionsCount();
}

void TCVXDiskDatabaseData::LockTables() {
    TCVXDiskPageManager& manager = PageManager();
    for (std::int32_t i = 0; i < TablesLockAttempts; ++i) {
        if (manager.LockTables()) return;
        FSleeper.Sleep(TablesLockDelayMS);
    }
    throw ECVXException(20210, "Database tables are locked");
}

void TCVXDiskDatabaseData::UnlockTables() {
    if (!PageManager().UnlockTables()) throw ECVXException(20211, "Cannot unlock database tables");
}

// --- table list ------------------------------------------------------------------------------------------

TCVXTableListFile& TCVXDiskDatabaseData::TableList(std::int32_t NilCode) {
    if (!FTableListFile) throw ECVXException(NilCode, "Pointer is nil");
    return *FTableListFile;
}

std::vector<std::string> TCVXDiskDatabaseData::GetTablesList() {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    return TableList(20129).GetTablesList();
}

void TCVXDiskDatabaseData::SaveTableList() {
    try {
        FTableListFile->Save();
        FPageManager->ApplyChanges(SystemSessionID);
    } catch (...) {
        FPageManager->CancelChanges(SystemSessionID);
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
    std::lock_guard<std::recursive_mutex> section(FCSect);
    TCVXTableListFile& list = TableList(20129);
    RefuseWhenReadOnly();
    // Another process may have changed the list since it was read.
    list.Load();
    list.AddTable(TableID, TableName, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
    SaveTableList();
}

TCVXTableListItem TCVXDiskDatabaseData::OpenTableInList(const std::string& TableName) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    TCVXTableListFile& list = TableList(20129);
    if (!list.TableExists(TableName)) list.Load();
    return list.OpenTable(TableName);
}

void TCVXDiskDatabaseData::RemoveTableFromList(const std::string& TableName) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    TCVXTableListFile& list = TableList(20130);
    RefuseWhenReadOnly();
    list.Load();
    list.RemoveTable(TableName);
    SaveTableList();
}

void TCVXDiskDatabaseData::RenameTableInList(const std::string& TableName, const std::string& NewTableName) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    TCVXTableListFile& list = TableList(20131);
    RefuseWhenReadOnly();
    list.Load();
    list.RenameTable(TableName, NewTableName);
    SaveTableList();
}

std::vector<std::int32_t> TCVXDiskDatabaseData::ChainRoots() {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    std::vector<std::int32_t> roots{SystemDirectoryPageNo};
    if (!FSystemDir) return roots;
    roots.push_back(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
    roots.push_back(FSystemDir->GetFileFirstPageNo(dbftTablesList));
    FTableListFile->Load();
    for (const auto& item : FTableListFile->Items())
        for (std::int32_t no : {item.MetaDataFilePageNo, item.MostUpdatedFilePageNo, item.LocksFilePageNo})
            if (no >= 0) roots.push_back(no);
    return roots;
}

}  // namespace dbengine
