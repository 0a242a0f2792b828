#pragma once
// TCVXDatabase: one database file as the application names it (DatabaseName),
// with its password and cipher choice; while connected it holds one engine
// connection (a TCVXLocalSession) that the datasets of the same name use.
// It creates, deletes and renames files, answers whether a file or a table
// exists, runs transactions, and on opening asks, through the installed
// engine dialogs or its own events, for a password, for permission to repair
// a file that was not closed properly, or to convert an old one.
//
// A failed open leaves the component closed with no connection, and a wrong
// password changes nothing of the file: the engine checks the password before
// anything is written.
//
// Passwords: the engine keys a file from single-byte (Windows-1252) text, so
// a password with characters outside that code page would share its key with
// others; such a password is refused before the file is touched.
//
// Ownership: the component belongs to its creator; its session keeps a
// pointer. Datasets attach and detach themselves (DataSets); the component
// never owns them.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/components/CVXMain.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXLocalSession;

using TCVXPasswordEvent = std::function<void(TCVXDatabase& Sender, bool& Continue)>;
using TCVXProgressEvent = std::function<void(void* Sender, int PercentDone, bool& Continue)>;
using TCVXOnNeedRepairEvent = std::function<void(TCVXDatabase& Sender, bool& DoRepair)>;

// What a database component needs of a dataset component that uses it.
class ICVXDataSetLink {
public:
    virtual ~ICVXDataSetLink() = default;
    virtual void CloseDataSet() = 0;
    // Query components close first (closing detaches them from the list).
    virtual bool IsQuery() const { return false; }
};

class TCVXDatabase {
public:
    // Joins OwnerSession, or the default session when null. Owner is the
    // component's owner as datasets see it (for HandleShared look-ups).
    explicit TCVXDatabase(TCVXSession* OwnerSession = nullptr, const void* Owner = nullptr);
    ~TCVXDatabase();
    TCVXDatabase(const TCVXDatabase&) = delete;
    TCVXDatabase& operator=(const TCVXDatabase&) = delete;

    static rtl::String CurrentVersion();  // "7.40 "

    void Open();
    void Close();
    bool Connected() const { return FHandle != nullptr; }
    void SetConnected(bool Value);
    // A reader about to walk a whole table in an order other than the
    // records' places (an index order) asks for each read-ahead window of the
    // file to be read whole at its first page instead of its fourth, so that
    // no page is read twice; in an encrypted file the window's other pages
    // are decrypted into the page cache at once, while its bytes are still
    // in the processor's cache (as long as the cache has room and no session
    // has changes). False gives back the usual read-ahead. Nothing
    // for a closed component or a database without read-ahead (shared or in
    // memory); closing ends it.
    void SetWalkingReads(bool Walking);

    // A new empty file from the current settings; the component stays closed.
    void CreateDatabase();
    // Deletes the file (closed component only). A deletion that fails raises
    // "Cannot delete database file '%s'": callers must not go on as if it was gone.
    void DeleteDatabase();
    // DatabaseFileName takes the new name only when the rename succeeds.
    void RenameDatabase(const rtl::String& NewFileName);
    bool Exists() const;
    // Never raises; leaves the component as connected as it was.
    void GetTablesList(rtl::TStringList& List);
    // Connects when closed (and stays connected).
    bool TableExists(const rtl::String& TableName);
    void StartTransaction();
    void Commit(bool DoFlushBuffers = true);
    void Rollback();
    bool InTransaction() const;
    void FlushBuffers();
    std::int32_t GetDBFileConnectionsCount();
    void CloseDataSets();

    // The name checks of the session: another database of the name (case
    // ignored) is an error unless both share handles; an unused temporary one
    // is freed.
    void ValidateName(const rtl::String& Name);

    // Properties.
    const rtl::String& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const rtl::String& Value);
    const rtl::String& DatabaseFileName() const { return FDatabaseFileName; }
    void SetDatabaseFileName(const rtl::String& Value);
    const rtl::String& SessionName() const { return FSessionName; }
    void SetSessionName(const rtl::String& Value);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool Value);
    const rtl::String& Password() const { return FPassword; }
    void SetPassword(const rtl::String& Value);
    bool ReadOnly = false;
    bool Exclusive = false;
    bool HandleShared = false;
    bool Temporary = false;
    bool SilentMode = false;
    bool MultiUser = false;
    bool DisableTempFiles = false;
    std::int32_t MaxConnections = 500;
    TCVXCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
    std::int32_t PageSize = 4096;
    std::int32_t PageCountInExtent = 8;
    bool FNoRequestAutoRepair = false;
    std::int32_t FRefCount = 0;

    TCVXSession* Session() const { return FSession; }
    TCVXLocalSession* Handle() const { return FHandle; }
    // Takes over a connection another database component of the same session
    // opened ("Database handle owned by a different session" otherwise): closes
    // first; nullptr only closes. Close then only forgets it, and the owner's
    // Close takes it away from this component first.
    void SetHandle(TCVXLocalSession* Value);
    const void* Owner() const { return FOwner; }
    int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
    ICVXDataSetLink& DataSets(int Index) const { return *FDataSets.at(static_cast<std::size_t>(Index)); }
    void AttachDataSet(ICVXDataSetLink& DataSet);
    void DetachDataSet(ICVXDataSetLink& DataSet);

    // What the SQL engine keeps for this connection between statements that
    // are run once and not kept (the tables they opened, waiting for the next
    // one), of a type only the engine knows. Let go of before the connection
    // closes, and before the component would close for want of users; the
    // component holds nothing for the engine while closed.
    std::shared_ptr<void>& KeptForStatements() { return FKeptForStatements; }
    void ReleaseKeptForStatements();

    // Events.
    TCVXPasswordEvent OnPassword;
    TCVXOnNeedRepairEvent OnNeedRepair;
    TCVXNotifyEvent BeforeRepair, AfterRepair, BeforeCompact, AfterCompact;
    TCVXNotifyEvent BeforeChangePassword, AfterChangePassword;
    TCVXNotifyEvent BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
    TCVXProgressEvent OnRepairProgress, OnCompactProgress, OnChangePasswordProgress,
        OnChangeDatabaseSettingsProgress;

    // --- Maintenance (CVXMaintenance.cpp) ---
    // Each rewrites the file by copying it, table by table, into a new file
    // made with the wanted settings, on a closed component only ("Cannot
    // perform this operation on an open database"). The forms without a file
    // name copy into DatabaseFileName + ".tmp" and then put the copy in the
    // old file's place in one rename, after the copy is on the disk; a failed
    // or cancelled copy is removed and leaves the old file as it was.
    // Repairing keeps the original as DatabaseFileName + ".bak".
    bool CompactDatabase();  // 30456 "Operation CompactDatabase failed: <log>" when the copy fails
    bool CompactDatabase(const rtl::String& NewDatabaseFileName);
    // The log; "Unknown error" when the repair failed without one.
    rtl::String RepairDatabase();
    bool RepairDatabase(const rtl::String& NewDatabaseFileName, rtl::String& Log);
    // With the current CryptoAlgorithm. Returns the log (empty on success);
    // on success Password and CryptoAlgorithm take the new values. An empty
    // password gives an unencrypted file. The replaced file is overwritten
    // before it goes, so no readable copy of the data stays behind.
    rtl::String ChangePassword(const rtl::String& NewPassword);
    rtl::String ChangePassword(const rtl::String& NewPassword, TCVXCryptoAlgorithm NewCryptoAlgorithm);
    // 20274 for NewMaxConnections <= 0.
    bool ChangeDatabaseSettings(rtl::String& Log, bool IgnoreErrors, const rtl::String& NewPassword,
                                TCVXCryptoAlgorithm NewCryptoAlgorithm, std::int32_t NewPageSize,
                                std::int32_t NewPageCountInExtent, std::int32_t NewMaxConnections);
    // Cuts the free pages after the last used one off the end of the file.
    void TruncateDatabase();
    // A new file ExeDbFileName: the stub's bytes followed by the database file's.
    void MakeExecutableDatabase(const rtl::String& ExeStubFileName, const rtl::String& ExeDbFileName);

    // The session is going away: close and fall back to the default session.
    void SessionRemoved(TCVXSession& Removed);
    // Joins the session SessionName names when it is not in it yet (that
    // session may have been made after this component), and starts it.
    void BindToSession() { BindSession(false, true); }

    // Replaces the repair run on opening (RepairDatabase); tests install one
    // to see or to fail the step. nullptr: RepairDatabase again.
    using TRepairHook = std::function<void(TCVXDatabase& Database, rtl::String& Log)>;
    static void SetRepairHook(TRepairHook Hook);

private:
    friend class TCVXMaintenance;  // the maintenance operations' steps (CVXMaintenance.cpp)
    // The common checks: the name (1), the session binding (2), the closed
    // state (3) when Closed.
    void CheckName() const;
    void BindSession(bool Opening, bool Activate);
    void CheckClosed() const;
    std::unique_ptr<TCVXLocalSession> NewConnection();
    void OpenConnection();
    bool AskPassword();
    bool AskRepair(double Version);
    void RunRepair();

    TCVXSession* FSession = nullptr;
    const void* FOwner = nullptr;
    TCVXLocalSession* FHandle = nullptr;
    std::unique_ptr<TCVXLocalSession> FOwnedHandle;
    bool FAcquiredHandle = false;
    bool FDestroying = false;
    bool FKeepConnection = true;
    rtl::String FDatabaseName, FDatabaseFileName, FSessionName, FPassword;
    std::vector<ICVXDataSetLink*> FDataSets;
    std::shared_ptr<void> FKeptForStatements;
};

}  // namespace dbengine
