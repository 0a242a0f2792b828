/*
 * Ties a named database component to a connection on a database file and looks after that
 * connection's life. Opening checks the name, binds the component to the session registered under
 * its session name, then borrows the connection of a shared namesake or makes a new one, asking
 * for a password or a repair if needed. FHandle is the connection in use; FOwnedHandle holds it
 * too when this component made it, and FAcquiredHandle marks a borrowed one. Closing lets go of
 * statements, data sets and borrowers before the connection itself. Creating, deleting and
 * renaming the file need a closed component, transactions an open one.
 */
#include "dbengine/components/CVXDatabase.h"

#include <algorithm>
#include <map>
#include <filesystem>
#include <system_error>

#include "dbengine/components/CVXEngineDialogs.h"
#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

constexpr std::string_view SDatabaseOpen = "Cannot perform this operation on an open database";
constexpr std::string_view SDatabaseClosed = "Cannot perform this operation on a closed database";

// The hook lives inside the function so that it is constructed on first use, even when another
// static initialiser installs it.
TCVXDatabase::TRepairHook& RepairHook() {
    static TCVXDatabase::TRepairHook hook;
    return hook;
}

// The session token each open connection was made under, so that a taken-over
// connection can be checked against the taker's session. Never destroyed: a
// session list that was not finalised closes its databases at the process's
// end, after the static objects made later than it are gone.
std::map<const TCVXLocalSession*, const TCVXSessionComponentManager*>& ConnectionTokens() {
    static auto* const tokens = new std::map<const TCVXLocalSession*, const TCVXSessionComponentManager*>;
    return *tokens;
}

// Both sides are upper-cased, so "Sales" and "SALES" count as one name in the duplicate check and
// in the search for a shared connection.
bool SameName(const rtl::String& a, const rtl::String& b) { return rtl::UpperCaseW(a) == rtl::UpperCaseW(b); }

std::filesystem::path PathOf(const rtl::String& FileName) { return std::filesystem::path(rtl::U8(FileName)); }

// Restores a flag whatever happens.
class TFlagRestorer {
public:
    // FOld takes the flag's value in the initialiser list, before the body overwrites it. Only a
    // reference is kept, so the flag must outlive this object.
    TFlagRestorer(bool& Flag, bool Value) : FFlag(Flag), FOld(Flag) { FFlag = Value; }
    ~TFlagRestorer() { FFlag = FOld; }
    TFlagRestorer(const TFlagRestorer&) = delete;
    TFlagRestorer& operator=(const TFlagRestorer&) = delete;

private:
    bool& FFlag;
    bool FOld;
};

}  // namespace

void TCVXDatabase::SetRepairHook(TRepairHook Hook) { RepairHook() = std::move(Hook); }

// The trailing blank is part of the returned text, so a comparison has to include it.
rtl::String TCVXDatabase::CurrentVersion() {
    // Built without the locale: the decimal separator is always ".".
    return u"7.40 ";
}

// Without an owner session the component joins dbengine::Session(). The session's name is copied
// because BindSession later looks the session up by name, not by pointer.
TCVXDatabase::TCVXDatabase(TCVXSession* OwnerSession, const void* Owner) : FOwner(Owner) {
    FSession = OwnerSession ? OwnerSession : &dbengine::Session();
    FSessionName = FSession->SessionName();
    FSession->AddDatabase(*this);
}

TCVXDatabase::~TCVXDatabase() {
    // Set before closing, so that a session name assigned from a handler during the close no
    // longer binds the component to another session.
    FDestroying = true;
    // An exception must not leave a destructor, so a failing close is swallowed and the remaining
    // steps still run.
    try {
        Close();
    } catch (...) {
    }
    if (FSession && ComponentsInitialized()) FSession->RemoveDatabase(*this);
    rtl::WipeString(FPassword);
}

// Closes while FSession still points to the departing session, because Close notifies that session
// and walks its databases. Afterwards the component moves to the default session with an empty
// session name. If the default session itself is going, it stays without a session and FSession
// remains null.
void TCVXDatabase::SessionRemoved(TCVXSession& Removed) {
    try {
        Close();
    } catch (...) {
    }
    if (FSession != &Removed) return;
    FSession = nullptr;
    if (Removed.IsDefault() || !ComponentsInitialized()) return;
    FSessionName.clear();
    FSession = &dbengine::Session();
    FSession->AddDatabase(*this);
}

// --- Common checks -------------------------------------------------------------------------------

void TCVXDatabase::CheckName() const {
    if (FDatabaseName.empty() && !Temporary) data::DatabaseError("Database name missing");
}

// Opening decides whether an unknown session name is an error; otherwise the call returns and
// leaves the present session in place, not activated. Activate also opens the session that was
// found.
void TCVXDatabase::BindSession(bool Opening, bool Activate) {
    TCVXSession* target = Sessions().FindSession(FSessionName);
    if (!target) {
        if (Opening) throw ECVXException(20002, "Invalid session name '%s'", {FSessionName});
        return;
    }
    if (target != FSession) {
        if (FSession) FSession->RemoveDatabase(*this);
        FSession = target;
        target->AddDatabase(*this);
        // ValidateName searches the list of FSession, so it can run only after the move. On a
        // clash the component stays in the new session but loses its name, and the error goes on
        // to the caller.
        try {
            ValidateName(FDatabaseName);
        } catch (...) {
            FDatabaseName.clear();
            throw;
        }
    }
    if (Activate) FSession->Open();
}

void TCVXDatabase::CheckClosed() const {
    if (Connected()) data::DatabaseError(SDatabaseOpen);
}

// Looks for another database of this name in the session. Nameless entries that are not temporary
// are skipped, and two components may share a name if both have HandleShared set.
void TCVXDatabase::ValidateName(const rtl::String& Name) {
    if (!FSession) return;
    TCVXSessionLockGuard guard(*FSession);
    for (int i = 0; i < FSession->DatabaseCount(); ++i) {
        TCVXDatabase& other = FSession->Databases(i);
        if (&other == this) continue;
        if (other.DatabaseName().empty() && !other.Temporary) continue;
        if (!SameName(other.DatabaseName(), Name)) continue;
        if (HandleShared && other.HandleShared) continue;
        // A temporary database that the session owns and nobody uses gives way to the new name.
        // The return has to follow at once: the reference and the loop index no longer hold after
        // the entry is freed.
        if (other.Temporary && other.FRefCount == 0 && FSession->OwnsDatabase(other)) {
            FSession->FreeOwnedDatabase(other);
            return;
        }
        data::DatabaseErrorFmt("Duplicate database name '%s'", {rtl::U8(Name)});
    }
}

// --- Properties ----------------------------------------------------------------------------------

void TCVXDatabase::SetDatabaseName(const rtl::String& Value) {
    if (Value == FDatabaseName) return;
    if (Connected()) data::DatabaseError(SDatabaseOpen);
    ValidateName(Value);
    FDatabaseName = Value;
}

// Unlike a change of the database name, which is refused while connected, a new file name closes
// the connection.
void TCVXDatabase::SetDatabaseFileName(const rtl::String& Value) {
    if (Value == FDatabaseFileName) return;
    Close();
    FDatabaseFileName = Value;
}

void TCVXDatabase::SetSessionName(const rtl::String& Value) {
    if (Connected()) data::DatabaseError(SDatabaseOpen);
    if (Value == FSessionName) return;
    // Stored before binding because BindSession searches by this field. A name no session has yet
    // is accepted here and refused only when the database is opened.
    FSessionName = Value;
    if (!FDestroying) BindSession(false, false);
}

void TCVXDatabase::SetKeepConnection(bool Value) {
    if (Value == FKeepConnection) return;
    FKeepConnection = Value;
    // What the engine kept open counts as a user: it goes first, so that the
    // component closes as it would have without it.
    if (!Value) ReleaseKeptForStatements();
    if (!Value && FRefCount == 0) Close();
}

void TCVXDatabase::SetPassword(const rtl::String& Value) {
    // Wiped first, since the assignment may release the old buffer with its text still in it.
    rtl::WipeString(FPassword);
    FPassword = Value;
}

// A data set attached twice is listed once. The list holds plain pointers, so a data set must
// detach before it is destroyed.
void TCVXDatabase::AttachDataSet(ICVXDataSetLink& DataSet) {
    if (std::find(FDataSets.begin(), FDataSets.end(), &DataSet) == FDataSets.end()) FDataSets.push_back(&DataSet);
}

void TCVXDatabase::DetachDataSet(ICVXDataSetLink& DataSet) { std::erase(FDataSets, &DataSet); }

// --- Connecting ------------------------------------------------------------------------------------

std::unique_ptr<TCVXLocalSession> TCVXDatabase::NewConnection() {
    // The engine keys the file from single-byte text: a character the code page
    // cannot hold would turn into "?" and let other passwords open the file.
    if (!rtl::IsAnsiRepresentable(FPassword))
        data::DatabaseError("The password contains characters that cannot be used for a database password");
    // The connection is only configured here, not opened. Every attempt builds a new one from the
    // current properties, which is how a password entered between two attempts takes effect.
    auto conn = std::make_unique<TCVXLocalSession>();
    conn->DatabaseName = FDatabaseName;
    conn->DatabaseFileName = FDatabaseFileName;
    conn->GetPassword().Password = rtl::UnicodeToAnsi(FPassword);
    conn->GetPassword().CryptoAlgorithm = CryptoAlgorithm;
    conn->PageSize = PageSize;
    conn->PageCountInExtent = PageCountInExtent;
    conn->MaxSessionCount = MaxConnections;
    conn->ReadOnly = ReadOnly;
    conn->Exclusive = Exclusive;
    conn->MultiUser = MultiUser;
    if (MultiUser) conn->SessionName = FSessionName;
    return conn;
}

void TCVXDatabase::SetConnected(bool Value) {
    if (Value == Connected()) return;
    if (Value)
        Open();
    else
        Close();
}

// An OnPassword handler takes precedence over the dialog, even in silent mode. It has to set the
// password itself and set Continue to true, otherwise the open fails with its original error.
bool TCVXDatabase::AskPassword() {
    if (OnPassword) {
        bool Continue = false;
        OnPassword(*this, Continue);
        return Continue;
    }
    if (SilentMode) return false;
    rtl::String entered;
    if (!EngineDialogs().AskPassword(entered)) return false;
    SetPassword(entered);
    rtl::WipeString(entered);
    return true;
}

// Returns whether RunRepair should follow. Version 7.4 leads to a question, put to the
// OnNeedRepair handler or else to the dialog; version 2.5 only shows a notice and returns true,
// because conversion is not optional there.
bool TCVXDatabase::AskRepair(double Version) {
    if (Version >= 2.99) {
        if (FNoRequestAutoRepair) return false;
        if (OnNeedRepair) {
            bool DoRepair = false;
            OnNeedRepair(*this, DoRepair);
            return DoRepair;
        }
        return EngineDialogs().Confirm(u"Database file was not correctly closed last time. Do you want to repair it?");
    }
    if (FNoRequestAutoRepair) return false;
    EngineDialogs().Inform(
        u"Database file you are opening is of old format. It will be converted to the current Corvanex Database "
        u"format now. It is recommended to make a backup of the database before continuing.");
    return true;
}

void TCVXDatabase::RunRepair() {
    // While the repair runs, AskRepair answers false for this component, so opening it from inside
    // the repair cannot start another one.
    TFlagRestorer noRequest(FNoRequestAutoRepair, true);
    rtl::String log;
    try {
        if (RepairHook())
            RepairHook()(*this, log);
        else
            log = RepairDatabase();
    } catch (...) {
        // Whatever went wrong, callers see this one error code; the original exception is not
        // passed on.
        throw ECVXException(20238, "Cannot convert database to the new format.");
    }
    if (!log.empty()) EngineDialogs().Warn(log);
}

// Sets the file's read-ahead miss count to 0 while walking and back to the class's default
// afterwards. Does nothing when there is no connection, the data object is of another type or it
// is not opened.
void TCVXDatabase::SetWalkingReads(bool Walking) {
    ICVXDiskDatabase* disk = FHandle ? FHandle->DiskDatabase() : nullptr;
    auto* data = disk ? dynamic_cast<TCVXDiskDatabaseData*>(&disk->Data()) : nullptr;
    if (!data || !data->IsOpened()) return;
    data->DiskPageManager().DatabaseFile().SetReadAheadMisses(Walking ? 0 : TCVXDatabaseFile::ReadAheadMisses);
}

void TCVXDatabase::OpenConnection() {
    std::unique_ptr<TCVXLocalSession> conn = NewConnection();
    conn->SetConnected(true);  // on failure the connection is freed with conn
    // In silent mode the flag is ignored and the connection is used as it is. The same happens
    // when the user declines the repair.
    if (conn->RepairNeeded && !SilentMode) {
        // Used when the header cannot be reached, so that AskRepair asks the question instead of
        // announcing a conversion.
        double version = 7.4;
        if (ICVXDiskDatabase* disk = conn->DiskDatabase())
            if (auto* data = dynamic_cast<TCVXDiskDatabaseData*>(&disk->Data()); data && data->IsOpened())
                version = data->DiskPageManager().DBHeader().Version;
        if (AskRepair(version)) {
            // The connection is freed before the repair starts, so the two do not work on the file
            // side by side. A fresh one is opened afterwards, and its RepairNeeded is not examined
            // again.
            conn.reset();
            RunRepair();
            conn = NewConnection();
            conn->SetConnected(true);
        }
    }
    // The members change only after everything above has succeeded, so a failed open leaves the
    // component without a handle.
    FOwnedHandle = std::move(conn);
    FHandle = FOwnedHandle.get();
    FAcquiredHandle = false;
    ConnectionTokens()[FHandle] = FSession->Handle();
}

// Takes over a connection that another component made and still owns. Null merely closes the
// component.
void TCVXDatabase::SetHandle(TCVXLocalSession* Value) {
    if (Value && Value == FHandle) return;
    Close();
    if (!Value) return;
    CheckName();
    BindSession(true, true);
    // The pointer is only looked up, not dereferenced, so one that is not registered is refused
    // without being touched. A registered one must also have been made under this session's
    // handle.
    auto it = ConnectionTokens().find(Value);
    if (it == ConnectionTokens().end() || it->second != FSession->Handle())
        data::DatabaseError("Database handle owned by a different session");
    FHandle = Value;
    FAcquiredHandle = true;
    FSession->DBNotify(dbOpen, *this);
}

void TCVXDatabase::Open() {
    if (Connected()) return;
    CheckName();
    BindSession(true, true);
    // A connected namesake lends its connection, and the handle is marked as acquired so that
    // closing here does not free it. The lender may itself be a borrower: all of them hold the
    // same pointer, by which the owner finds them in Close.
    if (HandleShared) {
        for (int i = 0; i < FSession->DatabaseCount(); ++i) {
            TCVXDatabase& other = FSession->Databases(i);
            if (&other != this && other.Connected() && other.HandleShared &&
                SameName(other.DatabaseName(), FDatabaseName)) {
                FHandle = other.FHandle;
                FAcquiredHandle = true;
                return;
            }
        }
    }
    TCVXSessionLockGuard guard(*FSession);
    // A missing file is refused by the connection's own open, which leaves
    // nothing behind; whether the file is there is asked only once an open
    // failed, so that a usual open costs no status call of its own and a
    // missing file still gets this message, whatever else the open said.
    const auto refuseIfMissing = [this] {
        if (Temporary) return;
        std::error_code ec;
        if (!std::filesystem::exists(PathOf(FDatabaseFileName), ec))
            data::DatabaseErrorFmt("Database file '%s' does not exist", {rtl::U8(FDatabaseFileName)});
    };
    // No name at all is refused before anything is looked for under it.
    if (FDatabaseFileName.empty()) refuseIfMissing();
    // Repeats only for error 30445 and only if AskPassword agrees; the next pass then connects
    // with the new password. Any other error, or a refused prompt, leaves the loop by an
    // exception.
    for (;;) {
        try {
            OpenConnection();
            break;
        } catch (const ECVXException& e) {
            if (e.NativeError() == 30445 && AskPassword()) continue;
            refuseIfMissing();
            throw;
        } catch (...) {
            refuseIfMissing();
            throw;
        }
    }
    // Read back from the opened connection, so that the properties describe what is in use rather
    // than what was asked for.
    ReadOnly = FHandle->ReadOnly;
    CryptoAlgorithm = FHandle->GetPassword().CryptoAlgorithm;
    PageSize = FHandle->PageSize;
    PageCountInExtent = FHandle->PageCountInExtent;
    MaxConnections = FHandle->MaxSessionCount;
    FSession->DBNotify(dbOpen, *this);
}

// The order matters: the session is told while the handle is still there, then everything that
// works through the connection is released, and the connection goes last.
void TCVXDatabase::Close() {
    if (!Connected()) return;
    if (FSession) FSession->DBNotify(dbClose, *this);
    ReleaseKeptForStatements();
    CloseDataSets();
    if (!FAcquiredHandle && FSession) {
        // Components that took this connection over lose it first: they must
        // not keep using a connection that is about to be freed.
        for (int i = FSession->DatabaseCount(); i-- > 0;) {
            // Closing one component can shorten the list, so the index is checked again. If 5
            // entries shrink to 2 after i = 4, then 3 and 2 are skipped and the walk resumes at 1.
            if (i >= FSession->DatabaseCount()) continue;
            TCVXDatabase& other = FSession->Databases(i);
            if (&other != this && other.FAcquiredHandle && other.FHandle == FHandle) other.Close();
        }
    }
    // Ownership moves to a local and the members are cleared before the connection is shut down.
    // If that throws, the component holds no handle and conn still frees the connection.
    std::unique_ptr<TCVXLocalSession> conn = std::move(FOwnedHandle);
    // A stale entry could match a later connection allocated at the same address.
    if (conn) ConnectionTokens().erase(conn.get());
    FHandle = nullptr;
    FAcquiredHandle = false;
    FRefCount = 0;
    if (conn) conn->SetConnected(false);
}

void TCVXDatabase::ReleaseKeptForStatements() {
    // (Moved out first: freeing it closes tables, which may come back here.)
    std::shared_ptr<void> kept = std::move(FKeptForStatements);
    FKeptForStatements.reset();
    kept.reset();
}

void TCVXDatabase::CloseDataSets() {
    // Queries are closed before other data sets. Closing one may change FDataSets and invalidate
    // the iterator, so the scan restarts each time. It ends only when no query is listed, which
    // means CloseDataSet has to lead to the query's detaching.
    for (bool again = true; again;) {
        again = false;
        for (ICVXDataSetLink* ds : FDataSets)
            if (ds->IsQuery()) {
                ds->CloseDataSet();
                again = true;
                break;
            }
    }
    // Runs backwards with a second bounds check, because one close may detach several data sets.
    for (std::size_t i = FDataSets.size(); i-- > 0;)
        if (i < FDataSets.size()) FDataSets[i]->CloseDataSet();
}

// --- Files ---------------------------------------------------------------------------------------------

void TCVXDatabase::CreateDatabase() {
    CheckName();
    BindSession(true, true);
    CheckClosed();
    TCVXSessionLockGuard guard(*FSession);
    // A new database never takes the place of an existing file.
    std::error_code ec;
    if (!FDatabaseFileName.empty() && std::filesystem::exists(PathOf(FDatabaseFileName), ec))
        data::DatabaseErrorFmt("Database file '%s' already exists", {rtl::U8(FDatabaseFileName)});
    // This connection serves only to create the file and is freed on return; the component itself
    // stays closed and needs Open afterwards.
    std::unique_ptr<TCVXLocalSession> conn = NewConnection();
    if (!conn) data::DatabaseError("Cannot create database");
    conn->CreateDatabase();
}

void TCVXDatabase::DeleteDatabase() {
    CheckName();
    BindSession(false, true);
    CheckClosed();
    std::error_code ec;
    // remove returns false without an error code when the file does not exist, so a missing file
    // is reported as a failure too.
    if (!std::filesystem::remove(PathOf(FDatabaseFileName), ec) || ec)
        data::DatabaseErrorFmt("Cannot delete database file '%s'", {rtl::U8(FDatabaseFileName)});
}

void TCVXDatabase::RenameDatabase(const rtl::String& NewFileName) {
    CheckName();
    BindSession(false, true);
    CheckClosed();
    // One code serves both steps below. The comma expression runs the rename and then tests ec, so
    // an existing target and a failed rename end in the same message.
    std::error_code ec;
    const auto target = PathOf(NewFileName);
    // A rename never replaces another file.
    if (std::filesystem::exists(target, ec) || (std::filesystem::rename(PathOf(FDatabaseFileName), target, ec), ec))
        data::DatabaseErrorFmt("Cannot rename database file '%s' to '%s'",
                               {rtl::U8(FDatabaseFileName), rtl::U8(NewFileName)});
    // Reached only after a successful rename, so on failure the component keeps pointing to the
    // old file.
    FDatabaseFileName = NewFileName;
}

bool TCVXDatabase::Exists() const {
    // With the error code overload, a path that cannot be examined yields false instead of an
    // exception.
    std::error_code ec;
    return !FDatabaseFileName.empty() && std::filesystem::exists(PathOf(FDatabaseFileName), ec);
}

void TCVXDatabase::GetTablesList(rtl::TStringList& List) {
    // Remembered so that a database opened just for this list is closed again. Errors are
    // swallowed, so after a failure List holds whatever it had by then.
    const bool wasConnected = Connected();
    try {
        if (!wasConnected) Open();
        FHandle->GetTablesList(List);
    } catch (...) {
    }
    if (!wasConnected) try {
            Close();
        } catch (...) {
        }
}

bool TCVXDatabase::TableExists(const rtl::String& TableName) {
    // A database opened here stays open after the call, unlike in GetTablesList.
    if (!Connected()) Open();
    return FHandle ? FHandle->TableExists(TableName) : false;
}

// --- Transactions ------------------------------------------------------------------------------------

void TCVXDatabase::StartTransaction() {
    if (!Connected()) data::DatabaseError(SDatabaseClosed);
    // Transactions do not nest: a second start is refused before it reaches the connection.
    if (FHandle->InTransaction) data::DatabaseError("Database is already within a transaction");
    FHandle->StartTransaction();
}

void TCVXDatabase::Commit(bool DoFlushBuffers) {
    if (!Connected()) data::DatabaseError(SDatabaseClosed);
    FHandle->Commit(DoFlushBuffers);
}

void TCVXDatabase::Rollback() {
    if (!Connected()) data::DatabaseError(SDatabaseClosed);
    FHandle->Rollback();
}

// Can be asked at any time: without a connection the answer is false, where the other transaction
// calls raise an error.
bool TCVXDatabase::InTransaction() const { return FHandle && FHandle->InTransaction; }

void TCVXDatabase::FlushBuffers() {
    if (!Connected()) data::DatabaseError(SDatabaseClosed);
    FHandle->FlushBuffers();
}

std::int32_t TCVXDatabase::GetDBFileConnectionsCount() {
    if (!Connected()) data::DatabaseError(SDatabaseClosed);
    return FHandle->GetDBFileConnectionsCount();
}

}  // namespace dbengine
