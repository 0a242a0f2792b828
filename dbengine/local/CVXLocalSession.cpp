/*
 * Connects a session to a shared database object and lets go of that object when the session
 * leaves. A session looks in the process-wide list for an object matching its names, has the
 * factory make a disk object when there is none, and registers itself with the object's data. The
 * list owns the objects, while sessions keep plain pointers, which must be cleared once the object
 * may be gone. Finding, connecting and disconnecting run under the list's recursive lock, so steps
 * that lock again can nest. On leaving, a disk object without sessions is removed from the list.
 */
#include "dbengine/local/CVXLocalSession.h"

#include <algorithm>
#include <system_error>

#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// Read and written without a lock of its own, so it has to be set before sessions on other threads
// start to connect.
ICVXDiskDatabaseFactory* GDiskFactory = nullptr;

const rtl::String kMemoryName = u"MEMORY";
const rtl::String kTempName = u"TEMP";

bool SameSessionName(const rtl::String& a, const rtl::String& b) { return rtl::UpperCaseW(a) == rtl::UpperCaseW(b); }

// Compares two secrets in time that does not depend on where they differ.
bool SamePassword(const std::string& a, const std::string& b) {
    // Unequal lengths must count by themselves, because the loop pads the shorter text with zeros:
    // "a" and "a" followed by a zero byte would otherwise compare equal.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Differences are gathered with OR and the loop has no early exit, so it makes as many
        // rounds for a mismatch in the first byte as for one in the last.
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

}  // namespace

void SetDiskDatabaseFactory(ICVXDiskDatabaseFactory* Factory) { GDiskFactory = Factory; }
ICVXDiskDatabaseFactory* DiskDatabaseFactory() { return GDiskFactory; }

// --- The list ------------------------------------------------------------------------------

TCVXDatabaseList::~TCVXDatabaseList() { Clear(); }

TCVXDatabaseList& DatabaseList() {
    static TCVXDatabaseList* const list = new TCVXDatabaseList;
    return *list;
}

std::filesystem::path TCVXDatabaseList::CanonicalName(const std::filesystem::path& FileName) {
    ++CanonicalNamesMade;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(FileName, ec);
    if (ec) absolute = FileName;
    // A file that is there (the usual case) resolves whole: weakly_canonical
    // would first ask for its status, a system call more, only to learn that.
    std::filesystem::path canonical = std::filesystem::canonical(absolute, ec);
    if (!ec) return canonical;
    ec.clear();
    // Reached when the whole path cannot be resolved, as for a database file still to be created:
    // the part that exists is resolved and the rest is appended in normal form.
    canonical = std::filesystem::weakly_canonical(absolute, ec);
    // Last resort, working on the text alone: "a/./b/../c" becomes "a/c", but links stay
    // unresolved.
    if (ec) return absolute.lexically_normal();
    return canonical;
}

// Replacing a database destroys the earlier object, so no session may still hold a pointer to it.
void TCVXDatabaseList::AddProcessDatabase(std::unique_ptr<TCVXDatabaseData> Database) {
    std::lock_guard lock(FLock);
    const rtl::String name = Database->DatabaseName;
    std::erase_if(FProcessDatabases, [&](const auto& d) { return d->DatabaseName == name; });
    FProcessDatabases.push_back(std::move(Database));
}

void TCVXDatabaseList::Clear() {
    std::lock_guard lock(FLock);
    FDiskDatabases.clear();
    FProcessDatabases.clear();
}

// Only the stored name is upper-cased, so Name must arrive in upper case: "MEMORY" finds its
// database, "memory" finds nothing.
TCVXDatabaseData* TCVXDatabaseList::FindProcessDatabase(const rtl::String& Name) {
    std::lock_guard lock(FLock);
    for (const auto& d : FProcessDatabases)
        if (rtl::UpperCaseW(d->DatabaseName) == Name) return d.get();
    return nullptr;
}

// The lock taken here ends with the call. A caller that adds an object after a miss must hold
// Mutex() across both calls, or two sessions could each add one for the same file.
ICVXDiskDatabase* TCVXDatabaseList::FindDiskDatabase(const std::filesystem::path& CanonicalFileName,
                                                     const rtl::String& SessionName) {
    std::lock_guard lock(FLock);
    for (const auto& e : FDiskDatabases)
        if (e.CanonicalName == CanonicalFileName && SameSessionName(e.SessionName, SessionName))
            return e.Database.get();
    return nullptr;
}

ICVXDiskDatabase& TCVXDatabaseList::AddDiskDatabase(std::unique_ptr<ICVXDiskDatabase> Database,
                                                    const std::filesystem::path& CanonicalFileName,
                                                    const rtl::String& SessionName) {
    std::lock_guard lock(FLock);
    FDiskDatabases.push_back({std::move(Database), CanonicalFileName, SessionName});
    // The reference stays valid when the vector grows, since only the owning pointers move and not
    // the database objects.
    return *FDiskDatabases.back().Database;
}

void TCVXDatabaseList::RemoveDiskDatabase(ICVXDiskDatabase* Database) {
    std::lock_guard lock(FLock);
    std::erase_if(FDiskDatabases, [&](const TDiskEntry& e) { return e.Database.get() == Database; });
}

std::size_t TCVXDatabaseList::DiskDatabaseCount() {
    std::lock_guard lock(FLock);
    return FDiskDatabases.size();
}

// --- Session -------------------------------------------------------------------------------------

TCVXLocalSession::~TCVXLocalSession() {
    try {
        Disconnect();
    } catch (...) {
    }
    rtl::WipeString(FPassword.Password);
}

bool TCVXLocalSession::IsProcessDatabaseName() const {
    return DatabaseName == kMemoryName || DatabaseName == kTempName;
}

// These values matter only when a new object is made; a session joining an existing one receives
// that object's values in Connect. A MaxSessionCount of 0 or less becomes 500.
TCVXDiskDatabaseSettings TCVXLocalSession::Settings() const {
    TCVXDiskDatabaseSettings s;
    s.FileName = std::filesystem::path(rtl::U8(DatabaseFileName));
    s.ReadOnly = ReadOnly;
    s.MaxSessionCount = MaxSessionCount > 0 ? MaxSessionCount : 500;
    s.Password = FPassword;
    s.PageSize = PageSize;
    s.PageCountInExtent = PageCountInExtent;
    s.SessionName = SessionName;
    return s;
}

// Sets both pointers on success. For "MEMORY" and "TEMP" Create has no effect: a missing object
// raises even when the caller only asks. For a disk file, a miss without Create returns false and
// leaves the pointers as they were.
bool TCVXLocalSession::FindDatabase(bool Create) {
    TCVXDatabaseList& list = DatabaseList();
    if (IsProcessDatabaseName()) {
        FDatabaseData = list.FindProcessDatabase(DatabaseName);
        FDisk = nullptr;
        if (!FDatabaseData) throw ECVXException(30339, "The method '%s' not overrided in class '%s'",
                                                {std::string("ConnectSession"), std::string("TCVXLocalSession")});
        return true;
    }
    const std::filesystem::path file =
        TCVXDatabaseList::CanonicalName(std::filesystem::path(rtl::U8(DatabaseFileName)));
    if (ICVXDiskDatabase* found = list.FindDiskDatabase(file, SessionName)) {
        FDisk = found;
        FDatabaseData = &found->Data();
        return true;
    }
    if (!Create) return false;
    ICVXDiskDatabaseFactory* factory = DiskDatabaseFactory();
    if (!factory)
        throw ECVXException(30339, "The method '%s' not overrided in class '%s'",
                            {std::string("NewDiskDatabase"), std::string("ICVXDiskDatabaseFactory")});
    FDisk = &list.AddDiskDatabase(factory->NewDiskDatabase(Settings()), file, SessionName);
    FDatabaseData = &FDisk->Data();
    return true;
}

// FDisk is null for the process-wide databases, so they are never removed here. The pointers are
// cleared in every case, because the removal destroys the object they refer to.
void TCVXLocalSession::ReleaseUnused() {
    if (FDisk && FDatabaseData && FDatabaseData->FreeIfNoSessionsConnected()) DatabaseList().RemoveDiskDatabase(FDisk);
    FDisk = nullptr;
    FDatabaseData = nullptr;
}

void TCVXLocalSession::SetConnected(bool Value) {
    if (Value)
        Connect();
    else
        Disconnect();
}

void TCVXLocalSession::Connect() {
    if (FSessionConnected) return;
    std::lock_guard lock(DatabaseList().Mutex());
    FindDatabase(true);
    try {
        FDatabaseData->ConnectSession(*this);
    } catch (...) {
        // The session did not get registered, so the object is only let go; going through
        // DisconnectSession would undo a connection that was never made.
        ReleaseUnused();
        throw;
    }
    // Must be set before the password check below, because Disconnect unregisters the session from
    // the database only when this flag is true.
    FSessionConnected = true;
    ReadOnly = FDatabaseData->ReadOnly;
    if (!FDisk) return;
    const TCVXPassword& held = FDisk->Password();
    // Matters when joining an object that another session opened: this session's own password has
    // to equal the one the object holds.
    if (FDisk->Encrypted() && !held.Password.empty() && !SamePassword(FPassword.Password, held.Password)) {
        // Nothing of the open database stays reachable through this session.
        Disconnect();
        throw ECVXException(20298, "Database password is invalid.");
    }
    FPassword = held;
    // The open database decides, not the request: a session that asked for 4096-byte pages and
    // joins a database with 8192-byte pages holds 8192 from here on.
    PageSize = FDisk->PageSize();
    PageCountInExtent = FDisk->PageCountInExtent();
    MaxSessionCount = FDisk->MaxSessionCount();
}

void TCVXLocalSession::Disconnect() {
    std::lock_guard lock(DatabaseList().Mutex());
    if (!FDatabaseData) return;
    std::exception_ptr failure;
    if (FSessionConnected) {
        try {
            FDatabaseData->DisconnectSession(*this);
        } catch (...) {
            // The error is kept until the flag and pointers are reset, so the session ends up
            // disconnected even when the caller receives the exception.
            failure = std::current_exception();
        }
    }
    FSessionConnected = false;
    ReleaseUnused();
    if (failure) std::rethrow_exception(failure);
}

bool TCVXLocalSession::GetSuppressDBHeaderErrors() const { return FDisk && FDisk->GetSuppressDBHeaderErrors(); }

void TCVXLocalSession::SetSuppressDBHeaderErrors(bool Value) {
    if (FDisk) FDisk->SetSuppressDBHeaderErrors(Value);
}

void TCVXLocalSession::CreateDatabase() {
    std::lock_guard lock(DatabaseList().Mutex());
    if (FDatabaseData) throw ECVXException(20092, "Cannot create database. Database is already open");
    // A successful search has already set the session's pointers to an object it is not connected
    // to. They are simply reset, without ReleaseUnused, as this session did not make that object.
    if (IsProcessDatabaseName() || FindDatabase(false)) {
        FDatabaseData = nullptr;
        FDisk = nullptr;
        throw ECVXException(20092, "Cannot create database. Database is already open");
    }
    FindDatabase(true);
    try {
        FDatabaseData->CreateDatabase();
    } catch (...) {
        ReleaseUnused();
        throw;
    }
    // Creating does not leave the session connected; the caller has to connect afterwards, which
    // looks the database up again.
    ReleaseUnused();
}

void TCVXLocalSession::GetTablesList(rtl::TStringList& List) {
    std::lock_guard lock(DatabaseList().Mutex());
    if (!FSessionConnected) Connect();
    FDatabaseData->GetTablesList(List);
}

bool TCVXLocalSession::TableExists(const rtl::String& TableName) {
    std::lock_guard lock(DatabaseList().Mutex());
    // Connect locks the list a second time on this thread, which works because the mutex is
    // recursive.
    if (!FSessionConnected) Connect();
    return FDatabaseData->TableExists(TableName);
}

void TCVXLocalSession::Commit(bool DoFlushBuffers) {
    if (!InTransaction)
        throw ECVXException(20229, "Database is not within a transaction. Cannot perform operation");
    // StartTransaction only sets the flag and needs no connection, so the database pointer can be
    // null even inside a transaction.
    if (!FDatabaseData) throw ECVXException(20229, "Database is not within a transaction. Cannot perform operation");
    FDatabaseData->Commit(SessionID, DoFlushBuffers);
    // Cleared only after the database has committed: if Commit raises, the session still counts as
    // in a transaction and Rollback can be called.
    InTransaction = false;
}

void TCVXLocalSession::Rollback() {
    if (!InTransaction)
        throw ECVXException(20229, "Database is not within a transaction. Cannot perform operation");
    if (!FDatabaseData) throw ECVXException(20229, "Database is not within a transaction. Cannot perform operation");
    FDatabaseData->Rollback(SessionID);
    // As in Commit, a failure above leaves the flag set.
    InTransaction = false;
}

void TCVXLocalSession::FlushBuffers() {
    if (FDatabaseData) FDatabaseData->FlushBuffers();
}

void TCVXLocalSession::TruncateDatabase() {
    // Does nothing for "MEMORY", "TEMP" or a disconnected session, none of which has a disk
    // object.
    if (FDisk) FDisk->TruncateDatabase();
}

std::int32_t TCVXLocalSession::GetDBFileConnectionsCount() { return FDisk ? FDisk->GetDBFileConnectionsCount() : 0; }

}  // namespace dbengine
