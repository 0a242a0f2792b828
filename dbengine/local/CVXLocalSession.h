#pragma once
// The local session: one connection of the engine, in this process, to one
// database: the process-wide in-memory database (DatabaseName exactly
// "MEMORY"), the process-wide temporary database (exactly "TEMP"), or a disk
// database file (any other name, "memory" in lower case included, which names
// the file in DatabaseFileName).
//
// Every open database is one object in the process-wide database list. A
// disk database object is shared by every session that names the same file
// under the same session name; files are matched by their canonical path
// (links and "." / ".." resolved), case-sensitively, because on this system
// "Agenda" and "agenda" are two files and two spellings of one path are one
// file. Session names compare without regard to case. The last session to
// disconnect from a disk database frees its object; "MEMORY" and "TEMP" live
// for the whole run.
//
// The session reaches the engines only through this header: start-up
// (CVXStartup) registers the "MEMORY" and "TEMP" objects and the factory of
// disk database objects. Without a factory a disk connection raises 30339.
//
// Concurrency: the list's lock is held for the whole of connecting,
// disconnecting and creating; inside it the database object takes its own.
// Callers that hold a session component's lock take it before both.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/storage/CVXSecurity.h"

namespace dbengine {

// What a new disk database object takes from the session that makes it.
struct TCVXDiskDatabaseSettings {
    std::filesystem::path FileName;
    bool ReadOnly = false;
    std::int32_t MaxSessionCount = 500;
    TCVXPassword Password;
    std::int32_t PageSize = 4096;
    std::int32_t PageCountInExtent = 8;
    rtl::String SessionName;
};

// A disk database object as the session sees it.
class ICVXDiskDatabase {
public:
    virtual ~ICVXDiskDatabase() = default;
    virtual TCVXDatabaseData& Data() = 0;
    // True while the open file is encrypted.
    virtual bool Encrypted() = 0;
    // The password record the object holds (the one the file opened with).
    virtual const TCVXPassword& Password() = 0;
    virtual std::int32_t PageSize() = 0;
    virtual std::int32_t PageCountInExtent() = 0;
    virtual std::int32_t MaxSessionCount() = 0;
    virtual bool GetSuppressDBHeaderErrors() = 0;
    virtual void SetSuppressDBHeaderErrors(bool Value) = 0;
    virtual void TruncateDatabase() = 0;
    virtual std::int32_t GetDBFileConnectionsCount() = 0;
};

class ICVXDiskDatabaseFactory {
public:
    virtual ~ICVXDiskDatabaseFactory() = default;
    virtual std::unique_ptr<ICVXDiskDatabase> NewDiskDatabase(const TCVXDiskDatabaseSettings& Settings) = 0;
};

// The factory in use (not owned); nullptr: none.
void SetDiskDatabaseFactory(ICVXDiskDatabaseFactory* Factory);
ICVXDiskDatabaseFactory* DiskDatabaseFactory();

// The process-wide database list.
class TCVXDatabaseList {
public:
    TCVXDatabaseList() = default;
    ~TCVXDatabaseList();
    TCVXDatabaseList(const TCVXDatabaseList&) = delete;
    TCVXDatabaseList& operator=(const TCVXDatabaseList&) = delete;

    std::recursive_mutex& Mutex() { return FLock; }
    // Keeps a process-wide database ("MEMORY" or "TEMP") for the whole run;
    // one of the same name is replaced.
    void AddProcessDatabase(std::unique_ptr<TCVXDatabaseData> Database);
    // Frees everything the list holds (the end of the run).
    void Clear();
    // The process-wide database of that exact name, or nullptr.
    TCVXDatabaseData* FindProcessDatabase(const rtl::String& Name);
    // The disk database object of the file and session name, or nullptr.
    // Both take the file's name as CanonicalName gives it: an opening works it
    // out once (each time costs a look at every folder of the path).
    ICVXDiskDatabase* FindDiskDatabase(const std::filesystem::path& CanonicalFileName,
                                       const rtl::String& SessionName);
    ICVXDiskDatabase& AddDiskDatabase(std::unique_ptr<ICVXDiskDatabase> Database,
                                      const std::filesystem::path& CanonicalFileName, const rtl::String& SessionName);
    // Frees a disk database object and takes it out of the list.
    void RemoveDiskDatabase(ICVXDiskDatabase* Database);
    std::size_t DiskDatabaseCount();

    // The form in which file names are matched: absolute, links and dot
    // segments resolved (as far as the path exists), letter case kept.
    static std::filesystem::path CanonicalName(const std::filesystem::path& FileName);
    // Names worked out by CanonicalName so far (the tests' count of them).
    static inline std::atomic<std::uint64_t> CanonicalNamesMade{0};

private:
    struct TDiskEntry {
        std::unique_ptr<ICVXDiskDatabase> Database;
        std::filesystem::path CanonicalName;
        rtl::String SessionName;
    };
    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TCVXDatabaseData>> FProcessDatabases;
    std::vector<TDiskEntry> FDiskDatabases;
};

// The engine's list. It is never destroyed: whatever the process frees while
// it ends (a session of the components never finalised, a query still open)
// may still reach its databases. FinalizeEngine frees what it holds.
TCVXDatabaseList& DatabaseList();

class TCVXLocalSession : public TCVXBaseSession {
public:
    TCVXLocalSession() = default;
    // Disconnects (errors are swallowed: a destructor must not raise).
    ~TCVXLocalSession() override;

    bool GetConnected() const override { return FDatabaseData != nullptr; }
    // True connects; on any failure the session is left disconnected.
    void SetConnected(bool Value) override;
    bool GetSuppressDBHeaderErrors() const override;
    void SetSuppressDBHeaderErrors(bool Value) override;
    // 20092 when a database object already matches the session; the object
    // made for creating is freed again whatever happens.
    void CreateDatabase() override;
    void DeleteDatabase() override {}
    void RenameDatabase(const rtl::String& NewDatabaseFileName) override { (void)NewDatabaseFileName; }
    // Both connect first when the session is not connected (with the same
    // password check), so a table list is never read past a wrong password.
    void GetTablesList(rtl::TStringList& List) override;
    bool TableExists(const rtl::String& TableName) override;
    void StartTransaction() override { InTransaction = true; }
    // 20229 outside a transaction.
    void Commit(bool DoFlushBuffers) override;
    void Rollback() override;
    void FlushBuffers() override;

    void TruncateDatabase();
    std::int32_t GetDBFileConnectionsCount();

    TCVXPassword& GetPassword() { return FPassword; }
    TCVXDatabaseData* DatabaseData() const { return FDatabaseData; }
    // The disk database object while connected to one.
    ICVXDiskDatabase* DiskDatabase() const { return FDisk; }

    std::int32_t PageSize = 4096;
    std::int32_t PageCountInExtent = 8;

private:
    bool IsProcessDatabaseName() const;
    TCVXDiskDatabaseSettings Settings() const;
    // Under the list lock: the matching object, made when missing (Create).
    bool FindDatabase(bool Create);
    void Connect();
    void Disconnect();
    // Lets go of a disk object no session uses any more.
    void ReleaseUnused();

    TCVXDatabaseData* FDatabaseData = nullptr;
    ICVXDiskDatabase* FDisk = nullptr;
    TCVXPassword FPassword;
    bool FSessionConnected = false;
};

}  // namespace dbengine
