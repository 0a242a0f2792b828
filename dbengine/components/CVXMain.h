#pragma once
// The components' process-wide state above the engine: the engine start-up
// (database list with "MEMORY" and "TEMP"), the session list with its default
// session "Default", and the one re-entrant session lock under which database
// components connect, create and validate their names.
//
// Set-up is explicit: InitializeComponents() (nested calls only count) before
// any session or database component is made, FinalizeComponents() at the end
// (frees every session, which closes or frees its databases, then the engine's
// databases). The program calls them from main; tests hold a
// TCVXComponentsScope. Using the state before set-up raises 20007.
//
// Ownership: the session list owns no session the caller made (a session
// leaves the list when destroyed), except the default session, which the
// module owns. A session owns the temporary database components it creates
// for datasets; other database components belong to whoever made them and
// leave their session when destroyed.
//
// Lock order: session lock, then the engine's database list, then a database
// object's own lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXDatabase;
class TCVXSession;

enum TCVXDatabaseEvent : std::uint8_t { dbOpen = 0, dbClose, dbAdd, dbRemove };
using TCVXDatabaseNotifyEvent = std::function<void(TCVXDatabaseEvent DBEvent, TCVXDatabase& Database)>;
using TCVXNotifyEvent = std::function<void(void* Sender)>;

// The engine's token of an active session: its identity is all the engine
// needs; it names the session it belongs to.
class TCVXSessionComponentManager {
public:
    explicit TCVXSessionComponentManager(TCVXSession* Owner) : Session(Owner) {}
    TCVXSession* Session;
};

class TCVXSession {
public:
    // Joins the session list; the first session ever added is the default.
    TCVXSession();
    // Deactivates, hands its remaining database components to the default
    // session (closed), frees the temporary ones and leaves the list.
    ~TCVXSession();
    TCVXSession(const TCVXSession&) = delete;
    TCVXSession& operator=(const TCVXSession&) = delete;

    bool Active() const { return FHandle != nullptr; }
    // True starts (OnStartup, "Session name missing" for an empty name, the
    // default session first); False stops (temporary databases freed, the
    // others closed, last to first).
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    const rtl::String& SessionName() const { return FSessionName; }
    // Only while inactive; a non-empty name another session has is refused.
    void SetSessionName(const rtl::String& Value);
    bool KeepConnections = true;
    bool IsDefault() const { return FDefault; }

    int DatabaseCount() const;
    TCVXDatabase& Databases(int Index) const;
    TCVXSessionComponentManager* Handle() const { return FHandle.get(); }

    // The first database component named Name (case ignored); one with an
    // empty DatabaseName counts only when it is temporary. nullptr when none.
    TCVXDatabase* FindDatabase(const rtl::String& Name);
    // For a dataset: a HandleShared database of the dataset's owner with that
    // name, else any of that name, else a new temporary one (owned by the
    // session, SilentMode, KeepConnection = KeepConnections); opened, its
    // reference count raised. A database made here is freed when opening fails.
    TCVXDatabase& OpenDatabase(const rtl::String& Name, const void* DataSetOwner = nullptr);
    // Lowers the count; at 0 without KeepConnection closes it (a temporary one is freed).
    void CloseDatabase(TCVXDatabase& Database);
    // Frees every temporary database no dataset uses, last to first.
    void DropConnections();
    // Every DatabaseName, sorted.
    void GetDatabaseNames(rtl::TStringList& List);
    void GetTableNames(const rtl::String& DatabaseName, rtl::TStringList& List);

    // The one process-wide lock; LockSession also makes this session current,
    // starting it when inactive (on failure the lock is left again).
    void LockSession();
    void UnlockSession();

    TCVXDatabaseNotifyEvent OnDBNotify;
    TCVXNotifyEvent OnStartup;

    // Used by the database component.
    void AddDatabase(TCVXDatabase& Database);
    void RemoveDatabase(TCVXDatabase& Database);
    void DBNotify(TCVXDatabaseEvent Event, TCVXDatabase& Database);
    bool OwnsDatabase(const TCVXDatabase& Database) const;
    // Frees a temporary database this session made (nothing for others).
    void FreeOwnedDatabase(TCVXDatabase& Database);

private:
    void StartSession();
    void StopSession();

    std::unique_ptr<TCVXSessionComponentManager> FHandle;
    std::vector<TCVXDatabase*> FDatabases;
    std::vector<std::unique_ptr<TCVXDatabase>> FOwnedDatabases;
    bool FDefault = false;
    rtl::String FSessionName;
};

class TCVXSessionList {
public:
    TCVXSessionList() = default;
    // Frees every session, last to first.
    ~TCVXSessionList();
    TCVXSessionList(const TCVXSessionList&) = delete;
    TCVXSessionList& operator=(const TCVXSessionList&) = delete;

    int Count();
    TCVXSession& Sessions(int Index);
    // Empty: the default session; else the first whose name matches without
    // regard to (ASCII) case; nullptr when none.
    TCVXSession* FindSession(const rtl::String& Name);
    // As FindSession; none raises 20002 "Invalid session name '%s'".
    TCVXSession& GetSessionByName(const rtl::String& Name);
    // Finds or creates (owned by the list) a session of that name, and starts it.
    TCVXSession& OpenSession(const rtl::String& Name);
    void GetSessionNames(rtl::TStringList& List);
    TCVXSession* CurrentSession();
    void SetCurrentSession(TCVXSession& Session);

    // Used by the session component.
    void Add(TCVXSession& Session);
    void Remove(TCVXSession& Session);

private:
    friend void InitializeComponents();
    std::recursive_mutex FLock;
    std::vector<TCVXSession*> FSessions;
    std::vector<std::unique_ptr<TCVXSession>> FOwned;
};

void InitializeComponents();
void FinalizeComponents();
bool ComponentsInitialized();

class TCVXComponentsScope {
public:
    TCVXComponentsScope() { InitializeComponents(); }
    ~TCVXComponentsScope() { FinalizeComponents(); }
    TCVXComponentsScope(const TCVXComponentsScope&) = delete;
    TCVXComponentsScope& operator=(const TCVXComponentsScope&) = delete;
};

// The session list and the default session; 20007 before set-up.
TCVXSessionList& Sessions();
TCVXSession& Session();
// The current session token; 20007 "Database Engine is not initialized"
// before set-up.
TCVXSessionComponentManager* EngineToken();
// The session lock (re-entrant, one per process).
std::recursive_mutex& SessionLock();

// Holds the session lock through a session for a scope.
class TCVXSessionLockGuard {
public:
    explicit TCVXSessionLockGuard(TCVXSession& Session) : FSession(Session) { FSession.LockSession(); }
    ~TCVXSessionLockGuard() { FSession.UnlockSession(); }
    TCVXSessionLockGuard(const TCVXSessionLockGuard&) = delete;
    TCVXSessionLockGuard& operator=(const TCVXSessionLockGuard&) = delete;

private:
    TCVXSession& FSession;
};

}  // namespace dbengine
