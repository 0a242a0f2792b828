/*
 * Keeps the process-wide list of sessions and, for each session, the databases registered with it.
 * InitializeComponents must run before a session can be constructed, as it builds the list and the
 * default session. Starting a session creates its token and makes it current; stopping closes the
 * databases before the token goes. Callers get a database by name from OpenDatabase, which reuses
 * a registered component or makes a temporary one, and hand it back through CloseDatabase, which
 * counts the users. GSessionLock is held while sessions start and stop; the session list has its
 * own FLock.
 */
#include "dbengine/components/CVXMain.h"

#include <algorithm>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// Recursive because the holder locks it again: LockSession may start the session, which in turn
// may start the default one.
std::recursive_mutex GSessionLock;
int GInitCount = 0;
std::unique_ptr<TCVXSessionList> GSessionList;
TCVXSession* GDefaultSession = nullptr;
// The default session's token: process-wide, recreated on the next start.
std::unique_ptr<TCVXSessionComponentManager> GEngineToken;
// Not owned: it points at a token held by some session's FHandle, so it has to be moved or cleared
// whenever that handle is reset.
TCVXSessionComponentManager* GCurrentToken = nullptr;

bool SameName(const rtl::String& a, const rtl::String& b) { return rtl::UpperCaseW(a) == rtl::UpperCaseW(b); }

void CheckInitialized() {
    if (!GSessionList) throw ECVXException(20007, "Database Engine is not initialized");
}

}  // namespace

// --- Module state ----------------------------------------------------------------------------

void InitializeComponents() {
    std::lock_guard lock(GSessionLock);
    // Calls nest: after two initializations the first FinalizeComponents only lowers the count
    // from 2 to 1, and the second tears everything down.
    if (GInitCount++ > 0) return;
    InitializeEngine();
    GSessionList = std::make_unique<TCVXSessionList>();
    auto def = std::make_unique<TCVXSession>();
    def->SetSessionName(u"Default");
    GDefaultSession = def.get();
    GSessionList->FOwned.push_back(std::move(def));
}

void FinalizeComponents() {
    std::lock_guard lock(GSessionLock);
    if (GInitCount == 0 || --GInitCount > 0) return;
    // reset() nulls GSessionList before the list's destructor runs, so sessions freed by it skip
    // Remove. GDefaultSession is cleared only afterwards, because the other sessions still read it
    // while they stop.
    GSessionList.reset();
    GDefaultSession = nullptr;
    GEngineToken.reset();
    GCurrentToken = nullptr;
    FinalizeEngine();
}

bool ComponentsInitialized() { return GSessionList != nullptr; }

TCVXSessionList& Sessions() {
    CheckInitialized();
    return *GSessionList;
}

TCVXSession& Session() {
    CheckInitialized();
    return *GDefaultSession;
}

TCVXSessionComponentManager* EngineToken() {
    CheckInitialized();
    return GCurrentToken;
}

std::recursive_mutex& SessionLock() { return GSessionLock; }

// --- Session list ------------------------------------------------------------------------------

TCVXSessionList::~TCVXSessionList() {
    // Sessions the list made are freed last to first; those of other owners
    // only leave (they are stopped so that no database stays connected).
    for (std::size_t i = FSessions.size(); i-- > 0;) {
        if (i >= FSessions.size()) continue;
        TCVXSession* s = FSessions[i];
        auto owned = std::find_if(FOwned.begin(), FOwned.end(), [&](const auto& p) { return p.get() == s; });
        if (owned != FOwned.end()) {
            // Taken out of FOwned before it is destroyed, so the vector is already consistent
            // while the session's destructor runs.
            std::unique_ptr<TCVXSession> keep = std::move(*owned);
            FOwned.erase(owned);
            keep.reset();
        } else {
            try {
                s->Close();
            } catch (...) {
            }
        }
    }
}

int TCVXSessionList::Count() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FSessions.size());
}

TCVXSession& TCVXSessionList::Sessions(int Index) {
    std::lock_guard lock(FLock);
    return *FSessions.at(static_cast<std::size_t>(Index));
}

TCVXSession* TCVXSessionList::FindSession(const rtl::String& Name) {
    // An empty name means the default session, so callers need not know what it is called.
    if (Name.empty()) return GDefaultSession;
    std::lock_guard lock(FLock);
    for (TCVXSession* s : FSessions)
        if (rtl::SameTextAscii(s->SessionName(), Name)) return s;
    return nullptr;
}

TCVXSession& TCVXSessionList::GetSessionByName(const rtl::String& Name) {
    TCVXSession* s = FindSession(Name);
    if (!s) throw ECVXException(20002, "Invalid session name '%s'", {Name});
    return *s;
}

TCVXSession& TCVXSessionList::OpenSession(const rtl::String& Name) {
    TCVXSession* s = FindSession(Name);
    if (!s) {
        auto made = std::make_unique<TCVXSession>();
        made->SetSessionName(Name);
        s = made.get();
        // Locked only at this point, since the constructor and SetSessionName above take FLock
        // themselves.
        std::lock_guard lock(FLock);
        FOwned.push_back(std::move(made));
    }
    s->Open();
    return *s;
}

void TCVXSessionList::GetSessionNames(rtl::TStringList& List) {
    std::lock_guard lock(FLock);
    List.Clear();
    for (TCVXSession* s : FSessions) List.Add(s->SessionName());
}

TCVXSession* TCVXSessionList::CurrentSession() { return GCurrentToken ? GCurrentToken->Session : nullptr; }

void TCVXSessionList::SetCurrentSession(TCVXSession& Session) { GCurrentToken = Session.Handle(); }

void TCVXSessionList::Add(TCVXSession& Session) {
    std::lock_guard lock(FLock);
    FSessions.push_back(&Session);
}

void TCVXSessionList::Remove(TCVXSession& Session) {
    std::lock_guard lock(FLock);
    std::erase(FSessions, &Session);
}

// --- Session -------------------------------------------------------------------------------------

TCVXSession::TCVXSession() {
    CheckInitialized();
    // The first session to register becomes the default. The count has to be read before Add,
    // which raises it to 1.
    FDefault = GSessionList->Count() == 0;
    GSessionList->Add(*this);
}

TCVXSession::~TCVXSession() {
    try {
        SetActive(false);
    } catch (...) {
    }
    std::lock_guard lock(GSessionLock);
    FOwnedDatabases.clear();
    // Databases made by others stay alive: they are closed and move to the
    // default session (or lose their session when this is the default).
    const std::vector<TCVXDatabase*> rest = FDatabases;
    // Walks a copy, because a RemoveDatabase call on the way erases from FDatabases and would
    // invalidate its iterators.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) (*it)->SessionRemoved(*this);
    FDatabases.clear();
    if (GSessionList) GSessionList->Remove(*this);
}

// An empty name is accepted here and refused only by StartSession. Finding this session itself is
// no duplicate, so a name can be set again.
void TCVXSession::SetSessionName(const rtl::String& Value) {
    if (Active()) data::DatabaseError("Cannot perform this operation on an active session");
    if (!Value.empty() && GSessionList) {
        TCVXSession* other = GSessionList->FindSession(Value);
        if (other && other != this)
            data::DatabaseErrorFmt("Duplicate session name '%s'", {rtl::U8(Value)});
    }
    FSessionName = Value;
}

void TCVXSession::SetActive(bool Value) {
    if (Value == Active()) return;
    if (Value)
        StartSession();
    else
        StopSession();
}

void TCVXSession::StartSession() {
    std::lock_guard lock(GSessionLock);
    // Runs before the name check, so a handler can still supply a missing name.
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) data::DatabaseError("Session name missing");
    // The default session must be running first, because StopSession hands the current token back
    // to the default session's handle.
    if (!FDefault && GDefaultSession) GDefaultSession->SetActive(true);
    if (FDefault) {
        if (!GEngineToken) GEngineToken = std::make_unique<TCVXSessionComponentManager>(this);
        // Ownership moves into FHandle and leaves GEngineToken null, so stopping destroys the
        // token and the next start makes a new one.
        FHandle.reset(GEngineToken.release());
    } else {
        FHandle = std::make_unique<TCVXSessionComponentManager>(this);
    }
    GCurrentToken = FHandle.get();
}

// Closes the databases last to first with this session as the current one. One that fails to close
// does not stop the rest: the first exception is kept and rethrown after the token is gone, so the
// session ends up stopped either way.
void TCVXSession::StopSession() {
    std::lock_guard lock(GSessionLock);
    GCurrentToken = FHandle.get();
    std::exception_ptr failure;
    for (std::size_t i = FDatabases.size(); i-- > 0;) {
        // One step may remove several entries. With 3 databases, if the step at index 2 leaves
        // only 1, index 1 is skipped and index 0 is still closed.
        if (i >= FDatabases.size()) continue;
        TCVXDatabase* db = FDatabases[i];
        try {
            if (db->Temporary && OwnsDatabase(*db))
                FreeOwnedDatabase(*db);
            else
                db->Close();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (FDefault) {
        FHandle.reset();
        GCurrentToken = nullptr;
    } else {
        FHandle.reset();
        GCurrentToken = GDefaultSession ? GDefaultSession->Handle() : nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

int TCVXSession::DatabaseCount() const { return static_cast<int>(FDatabases.size()); }

TCVXDatabase& TCVXSession::Databases(int Index) const { return *FDatabases.at(static_cast<std::size_t>(Index)); }

bool TCVXSession::OwnsDatabase(const TCVXDatabase& Database) const {
    return std::any_of(FOwnedDatabases.begin(), FOwnedDatabases.end(),
                       [&](const auto& p) { return p.get() == &Database; });
}

void TCVXSession::FreeOwnedDatabase(TCVXDatabase& Database) {
    auto it = std::find_if(FOwnedDatabases.begin(), FOwnedDatabases.end(),
                           [&](const auto& p) { return p.get() == &Database; });
    if (it == FOwnedDatabases.end()) return;
    // Leaves the owning list before destruction, so a nested call finds no entry and cannot free
    // it twice. Afterwards the caller's reference is dangling.
    std::unique_ptr<TCVXDatabase> keep = std::move(*it);
    FOwnedDatabases.erase(it);
    keep.reset();  // leaves FDatabases in its destructor...
    // ...except while the components shut down, when it cannot reach the list:
    // the pointer goes here, so nobody walks to the freed component.
    std::erase(FDatabases, &Database);
}

TCVXDatabase* TCVXSession::FindDatabase(const rtl::String& Name) {
    std::lock_guard lock(GSessionLock);
    for (TCVXDatabase* db : FDatabases) {
        // A component that has no name yet is passed over, so looking up an empty name cannot hit
        // it.
        if (db->DatabaseName().empty() && !db->Temporary) continue;
        if (SameName(db->DatabaseName(), Name)) return db;
    }
    return nullptr;
}

// Prefers a handle-sharing database of the dataset's own owner, since several components may then
// carry the same name; otherwise the first one of that name is taken. Each successful call adds
// one user and needs a matching CloseDatabase.
TCVXDatabase& TCVXSession::OpenDatabase(const rtl::String& Name, const void* DataSetOwner) {
    TCVXSessionLockGuard guard(*this);
    TCVXDatabase* found = nullptr;
    if (DataSetOwner)
        for (TCVXDatabase* db : FDatabases)
            if (db->Owner() == DataSetOwner && db->HandleShared && SameName(db->DatabaseName(), Name)) {
                found = db;
                break;
            }
    if (!found) found = FindDatabase(Name);
    bool made = false;
    if (!found) {
        auto db = std::make_unique<TCVXDatabase>(this);
        db->Temporary = true;
        db->SilentMode = true;
        db->SetKeepConnection(KeepConnections);
        db->SetDatabaseName(Name);
        found = db.get();
        FOwnedDatabases.push_back(std::move(db));
        made = true;
    }
    try {
        found->Open();
    } catch (...) {
        // Only a component made by this call is freed; one that was already registered stays, and
        // no user has been counted yet.
        if (made) FreeOwnedDatabase(*found);
        throw;
    }
    ++found->FRefCount;
    return *found;
}

// After two OpenDatabase calls the count is 2: the first close leaves 1 and the connection open,
// the second reaches 0 and closes it unless KeepConnection is set. A temporary database is freed
// then, so the reference must not be used afterwards.
void TCVXSession::CloseDatabase(TCVXDatabase& Database) {
    TCVXSessionLockGuard guard(*this);
    if (Database.FRefCount > 0) --Database.FRefCount;
    if (Database.FRefCount == 0 && !Database.KeepConnection()) {
        if (Database.Temporary && OwnsDatabase(Database))
            FreeOwnedDatabase(Database);
        else
            Database.Close();
    }
}

void TCVXSession::DropConnections() {
    std::lock_guard lock(GSessionLock);
    for (std::size_t i = FDatabases.size(); i-- > 0;) {
        if (i >= FDatabases.size()) continue;
        TCVXDatabase* db = FDatabases[i];
        // Reaches the temporary databases that KeepConnection left open after their last user
        // went; those with users stay.
        if (db->Temporary && db->FRefCount == 0 && OwnsDatabase(*db)) FreeOwnedDatabase(*db);
    }
}

void TCVXSession::GetDatabaseNames(rtl::TStringList& List) {
    std::lock_guard lock(GSessionLock);
    std::vector<rtl::String> names;
    for (TCVXDatabase* db : FDatabases) names.push_back(db->DatabaseName());
    // Sorted without regard to case. Temporary databases are included, and unnamed ones appear as
    // empty strings.
    std::sort(names.begin(), names.end(),
              [](const rtl::String& a, const rtl::String& b) { return rtl::UpperCaseW(a) < rtl::UpperCaseW(b); });
    List.Clear();
    for (const auto& n : names) List.Add(n);
}

void TCVXSession::GetTableNames(const rtl::String& DatabaseName, rtl::TStringList& List) {
    List.Clear();
    if (DatabaseName.empty()) return;
    TCVXDatabase& db = OpenDatabase(DatabaseName);
    try {
        db.GetTablesList(List);
    } catch (...) {
        // Gives back the user OpenDatabase counted; without this a failed listing would keep the
        // database in use.
        CloseDatabase(db);
        throw;
    }
    CloseDatabase(db);
}

// Returns with GSessionLock still held, so every successful call needs an UnlockSession on the
// same thread. If starting fails the lock is released here, as the caller will not unlock.
void TCVXSession::LockSession() {
    GSessionLock.lock();
    try {
        if (!Active()) SetActive(true);
        GCurrentToken = FHandle.get();
    } catch (...) {
        GSessionLock.unlock();
        throw;
    }
}

void TCVXSession::UnlockSession() { GSessionLock.unlock(); }

void TCVXSession::AddDatabase(TCVXDatabase& Database) {
    std::lock_guard lock(GSessionLock);
    FDatabases.push_back(&Database);
    // Sent after the list has changed and with the lock held, so a handler already finds the
    // database registered.
    DBNotify(dbAdd, Database);
}

void TCVXSession::RemoveDatabase(TCVXDatabase& Database) {
    std::lock_guard lock(GSessionLock);
    // A database not registered here is ignored, so a second removal sends no second dbRemove.
    if (std::find(FDatabases.begin(), FDatabases.end(), &Database) == FDatabases.end()) return;
    std::erase(FDatabases, &Database);
    DBNotify(dbRemove, Database);
}

void TCVXSession::DBNotify(TCVXDatabaseEvent Event, TCVXDatabase& Database) {
    if (OnDBNotify) OnDBNotify(Event, Database);
}

}  // namespace dbengine
