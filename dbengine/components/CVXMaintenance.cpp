// The maintenance operations of the database component: every one copies the
// database, table by table, into a new file made with the wanted settings and
// then puts the copy in the old file's place.
//
// Putting the copy in place: the copy is flushed to the disk, given the old
// file's permissions and renamed over the old file in one step (the folder is
// flushed after), so at every moment the name holds either the whole old
// database or the whole new one. A repair first keeps the original as
// "<file>.bak". A change of password overwrites the replaced file's bytes
// before letting it go, so an unencrypted original leaves no readable copy.
// A copy that fails or is cancelled is removed; the old file is untouched.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXEngineDialogs.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXJournal.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/data/DBConsts.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/FileHandle.h"

namespace dbengine {

namespace fs = std::filesystem;

class TCVXMaintenance {
public:
    enum TFamily : int { mfRepair = 0, mfCompact, mfChangePassword, mfChangeSettings };

    TCVXMaintenance(TCVXDatabase& Database, TFamily Family) : FDb(Database), FFamily(Family) {}

    // The copy into DestFileName with the given settings; False when the log
    // got an error (without IgnoreErrors) or a progress step said stop.
    // DestCreated tells whether this call made the destination file.
    bool CopyDatabaseTo(const rtl::String& DestFileName, rtl::String& Log, std::int32_t MaxConnections,
                        std::int32_t PageCountInExtent, std::int32_t PageSize, TCVXCryptoAlgorithm CryptoAlgorithm,
                        const rtl::String& Password, bool IgnoreErrors, bool& DestCreated);
    // CopyDatabaseTo, removing the destination it made when the copy fails
    // or raises.
    bool GuardedCopy(const rtl::String& DestFileName, rtl::String& Log, std::int32_t MaxConnections,
                     std::int32_t PageCountInExtent, std::int32_t PageSize, TCVXCryptoAlgorithm CryptoAlgorithm,
                     const rtl::String& Password, bool IgnoreErrors);

    // The checks the operations start with: the name, the session, closed.
    static void CheckForOperation(TCVXDatabase& Db) {
        Db.CheckName();
        Db.BindSession(false, true);
        Db.CheckClosed();
    }

private:
    void Before();
    void Progress(void* Sender, int PercentDone, bool& Continue);
    void After();

    TCVXDatabase& FDb;
    TFamily FFamily;
    std::unique_ptr<ICVXWaitForm> FWaitForm;
};

namespace {

fs::path PathOf(const rtl::String& FileName) { return fs::path(rtl::U8(FileName)); }

struct TFamilyInfo {
    TCVXNotifyEvent TCVXDatabase::*Before;
    TCVXProgressEvent TCVXDatabase::*Progress;
    TCVXNotifyEvent TCVXDatabase::*After;
    const char16_t* Text;
};

const TFamilyInfo& FamilyInfo(TCVXMaintenance::TFamily F) {
    static const TFamilyInfo families[] = {
        {&TCVXDatabase::BeforeRepair, &TCVXDatabase::OnRepairProgress, &TCVXDatabase::AfterRepair,
         u"Repairing Database..."},
        {&TCVXDatabase::BeforeCompact, &TCVXDatabase::OnCompactProgress, &TCVXDatabase::AfterCompact,
         u"Compacting Database..."},
        {&TCVXDatabase::BeforeChangePassword, &TCVXDatabase::OnChangePasswordProgress,
         &TCVXDatabase::AfterChangePassword, u"Changing Database Password..."},
        {&TCVXDatabase::BeforeChangeDatabaseSettings, &TCVXDatabase::OnChangeDatabaseSettingsProgress,
         &TCVXDatabase::AfterChangeDatabaseSettings, u"Changing Database Settings..."},
    };
    return families[static_cast<int>(F)];
}

// Removes a database file this code made, with its journal; never raises.
void RemoveCopy(const fs::path& File) {
    std::error_code ec;
    fs::remove(File, ec);
    fs::remove(TCVXJournal::JournalName(File), ec);
}

// The copy of an earlier run that was cut off (the process killed, the
// machine stopped): the old file was never touched by it, so it is only in
// the way of this run.
void RemoveLeftoverCopy(const fs::path& Copy, const fs::path& Original) {
    std::error_code ec;
    if (fs::exists(Original, ec) && fs::exists(Copy, ec)) RemoveCopy(Copy);
}

[[noreturn]] void FileError(const char* Format, const fs::path& A, const fs::path& B, const std::error_code& ec) {
    data::DatabaseErrorFmt(Format, {A.string(), B.string(), ec.message()});
}

// Overwrites the whole content of an open file with zeros and flushes it.
void OverwriteContent(rtl::TFileHandle& File) {
    const std::int64_t size = File.Size();
    std::vector<std::uint8_t> zeros(std::size_t{1} << 16, 0);
    for (std::int64_t at = 0; at < size;) {
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(zeros.size()), size - at);
        File.WriteAt(zeros.data(), n, at);
        at += n;
    }
    File.Sync();
}

// Copy -> Target as described at the top of the file.
void PutCopyInPlace(const fs::path& Copy, const fs::path& Target, bool KeepBackup, bool OverwriteOld) {
    {
        rtl::TFileHandle copy(Copy, rtl::TFileOpenMode::fomRead);
        copy.Sync();
    }
    std::error_code ec;
    const fs::file_status status = fs::status(Target, ec);
    if (!ec) fs::permissions(Copy, status.permissions() & fs::perms::mask, fs::perm_options::replace, ec);
    if (KeepBackup) {
        fs::path backup = Target;
        backup += ".bak";
        rtl::TFileHandle original(Target, rtl::TFileOpenMode::fomRead);
        rtl::ReplaceFileAtomically(backup, [&](rtl::TStream& out) {
            std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
            for (std::int64_t at = 0;;) {
                const std::int64_t n = original.ReadAt(buffer.data(), static_cast<std::int64_t>(buffer.size()), at);
                if (n <= 0) break;
                out.WriteBuffer(buffer.data(), n);
                at += n;
            }
        });
    }
    rtl::TFileHandle old;
    if (OverwriteOld) {
        old = rtl::TFileHandle(Target, rtl::TFileOpenMode::fomReadWrite);
        // Another name for the same data (a hard link) keeps it: it is not
        // this program's to wipe, and it does not go with the rename.
        struct stat st{};
        if (::fstat(old.Descriptor(), &st) != 0 || st.st_nlink != 1) old.Close();
    }
    fs::rename(Copy, Target, ec);
    if (ec) FileError("Cannot rename database file '%s' to '%s': %s", Copy, Target, ec);
    rtl::SyncFolder(Target.has_parent_path() ? Target.parent_path() : fs::path("."));
    if (old.IsOpen()) {
        OverwriteContent(old);
        old.Close();
    }
}

}  // namespace

void TCVXMaintenance::Before() {
    const TFamilyInfo& info = FamilyInfo(FFamily);
    if (FDb.*info.Before) {
        (FDb.*info.Before)(&FDb);
        return;
    }
    if (FDb.SilentMode) return;
    FWaitForm = EngineDialogs().CreateWaitForm();
    if (!FWaitForm) return;  // dialogs that have no wait form
    FWaitForm->SetPosition(0);
    FWaitForm->Show(info.Text);
    if (FFamily == mfRepair) {
        FWaitForm->MakeVisible();
        FWaitForm->ProcessMessages();
    }
}

void TCVXMaintenance::Progress(void* Sender, int PercentDone, bool& Continue) {
    const TFamilyInfo& info = FamilyInfo(FFamily);
    if (FDb.*info.Progress) {
        (FDb.*info.Progress)(Sender, PercentDone, Continue);
        return;
    }
    if (FDb.SilentMode || !FWaitForm) return;
    if (FFamily == mfRepair) FWaitForm->MakeVisible();
    FWaitForm->SetPosition(PercentDone);
    FWaitForm->ProcessMessages();
    Continue = !FWaitForm->Terminated();
}

void TCVXMaintenance::After() {
    const TFamilyInfo& info = FamilyInfo(FFamily);
    if (FDb.*info.After) {
        (FDb.*info.After)(&FDb);
        return;
    }
    if (!FWaitForm) return;
    std::unique_ptr<ICVXWaitForm> form = std::move(FWaitForm);
    form->Close();
}

bool TCVXMaintenance::CopyDatabaseTo(const rtl::String& DestFileName, rtl::String& Log, std::int32_t MaxConnections,
                                     std::int32_t PageCountInExtent, std::int32_t PageSize,
                                     TCVXCryptoAlgorithm CryptoAlgorithm, const rtl::String& Password,
                                     bool IgnoreErrors, bool& DestCreated) {
    DestCreated = false;
    FDb.CheckName();
    FDb.BindSession(true, true);
    FDb.CheckClosed();
    const bool oldExclusive = FDb.Exclusive;
    const bool oldSilent = FDb.SilentMode;
    Log.clear();
    Before();
    std::unique_ptr<TCVXDatabase> dest;
    bool result = false;
    const auto cleanUp = [&] {
        if (FDb.Connected()) {
            try {
                FDb.Handle()->SetSuppressDBHeaderErrors(false);
            } catch (...) {
            }
            try {
                FDb.Close();
            } catch (...) {
            }
        }
        dest.reset();
        FDb.Exclusive = oldExclusive;
        FDb.SilentMode = oldSilent;
    };
    try {
        const fs::path destPath = fs::absolute(PathOf(DestFileName));
        std::error_code ec;
        const fs::space_info space = fs::space(destPath.parent_path(), ec);
        const std::uintmax_t needed = fs::file_size(PathOf(FDb.DatabaseFileName()), ec);
        if (!ec && space.available < needed)
            throw ECVXException(20303, "There is not enough free space on drive to perform required operation with "
                                       "the database file.");

        dest = std::make_unique<TCVXDatabase>(FDb.Session());
        dest->SetDatabaseFileName(DestFileName);
        dest->SetDatabaseName(rtl::W(MakeUniqueName("TempDatabase")));
        dest->SetSessionName(FDb.SessionName());
        dest->SetPassword(Password);
        dest->CryptoAlgorithm = CryptoAlgorithm;
        dest->PageSize = PageSize;
        dest->PageCountInExtent = PageCountInExtent;
        dest->MaxConnections = MaxConnections;
        dest->SilentMode = true;
        // Never over a file that is there: it is not this copy's.
        if (fs::exists(destPath, ec) || fs::is_symlink(destPath, ec))
            data::DatabaseErrorFmt("Database file '%s' already exists", {rtl::U8(DestFileName)});
        DestCreated = true;
        dest->CreateDatabase();
        dest->Open();

        FDb.Exclusive = true;
        FDb.SilentMode = true;
        try {
            FDb.Open();
        } catch (...) {
            FDb.SilentMode = oldSilent;
            throw;
        }
        FDb.SilentMode = oldSilent;
        FDb.Handle()->SetSuppressDBHeaderErrors(true);

        rtl::TStringList names;
        FDb.Handle()->GetTablesList(names);
        const int n = names.Count();
        bool stopped = false;
        for (int i = 0; i < n && !stopped; ++i) {
            TCVXTable table;
            table.SetSessionName(FDb.SessionName());
            table.SetDatabaseName(FDb.DatabaseName());
            table.SetTableName(names[i]);
            if (IgnoreErrors) {
                table.SetRepairing(true);
                table.Open();
                table.Close();
                table.SetRepairing(false);
            }
            table.Open();
            table.Close();
            table.OnCopyProgress = [this](void* Sender, int PercentDone, bool& Continue) {
                Progress(Sender, PercentDone, Continue);
            };
            table.BeforeCopy = [](data::TDataSet&) {};
            table.AfterCopy = [](data::TDataSet&) {};
            bool Continue = true;
            table.CopyTable(names[i], Log, (i + 1) * 100 / n, i * 100 / n, true, false, IgnoreErrors,
                            dest->Password(), DestFileName, Continue);
            if (!Continue) stopped = true;
        }
        if (!stopped) {
            FDb.Handle()->SetSuppressDBHeaderErrors(false);
            FDb.Close();
            bool Continue = true;
            Progress(&FDb, 100, Continue);
            dest->Close();
            dest->TruncateDatabase();
            result = IgnoreErrors || Log.empty();
        }
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        cleanUp();
        try {
            After();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    cleanUp();
    After();
    return result;
}

bool TCVXMaintenance::GuardedCopy(const rtl::String& DestFileName, rtl::String& Log, std::int32_t MaxConnections,
                                  std::int32_t PageCountInExtent, std::int32_t PageSize,
                                  TCVXCryptoAlgorithm CryptoAlgorithm, const rtl::String& Password,
                                  bool IgnoreErrors) {
    bool created = false;
    bool ok = false;
    try {
        ok = CopyDatabaseTo(DestFileName, Log, MaxConnections, PageCountInExtent, PageSize, CryptoAlgorithm,
                            Password, IgnoreErrors, created);
    } catch (...) {
        if (created) RemoveCopy(PathOf(DestFileName));
        throw;
    }
    if (!ok && created) RemoveCopy(PathOf(DestFileName));
    return ok;
}

// --- The operations ----------------------------------------------------------------------------

namespace {

rtl::String TmpName(const TCVXDatabase& Db) { return Db.DatabaseFileName() + u".tmp"; }

// Opens and closes the database once, so that a wrong password or a needed
// repair is dealt with before the copy.
void OpenAndClose(TCVXDatabase& Db) {
    Db.Open();
    Db.Close();
}

struct TCopySettings {
    std::int32_t MaxConnections, PageCountInExtent, PageSize;
    TCVXCryptoAlgorithm CryptoAlgorithm;
    rtl::String Password;
    bool IgnoreErrors;
};

// Copies the database into its ".tmp" sibling (a copy a killed run left is
// cleared first) and, when the copy succeeds, puts it in the place of the
// file; a copy that cannot be put in place is removed. The copy's result.
bool CopyIntoPlace(TCVXDatabase& Db, TCVXMaintenance::TFamily Family, rtl::String& Log,
                   const TCopySettings& Settings, bool KeepBackup, bool OverwriteOld) {
    const rtl::String tmp = TmpName(Db);
    RemoveLeftoverCopy(PathOf(tmp), PathOf(Db.DatabaseFileName()));
    TCVXMaintenance m(Db, Family);
    if (!m.GuardedCopy(tmp, Log, Settings.MaxConnections, Settings.PageCountInExtent, Settings.PageSize,
                       Settings.CryptoAlgorithm, Settings.Password, Settings.IgnoreErrors))
        return false;
    try {
        PutCopyInPlace(PathOf(tmp), PathOf(Db.DatabaseFileName()), KeepBackup, OverwriteOld);
    } catch (...) {
        RemoveCopy(PathOf(tmp));
        throw;
    }
    return true;
}

void CheckPasswordRepresentable(const rtl::String& NewPassword) {
    // The new password keys the file the same way as the old one: refused
    // before anything is written when the code page cannot hold it.
    if (!rtl::IsAnsiRepresentable(NewPassword))
        data::DatabaseError("The password contains characters that cannot be used for a database password");
}

}  // namespace

bool TCVXDatabase::CompactDatabase() {
    TCVXMaintenance::CheckForOperation(*this);
    OpenAndClose(*this);
    rtl::String log;
    if (!CopyIntoPlace(*this, TCVXMaintenance::mfCompact, log,
                       {MaxConnections, PageCountInExtent, PageSize, CryptoAlgorithm, FPassword, false}, false, false))
        throw ECVXException(30456, "Operation %s failed: %s", {"CompactDatabase", rtl::U8(log)});
    return true;
}

bool TCVXDatabase::CompactDatabase(const rtl::String& NewDatabaseFileName) {
    TCVXMaintenance::CheckForOperation(*this);
    OpenAndClose(*this);
    rtl::String log;
    TCVXMaintenance m(*this, TCVXMaintenance::mfCompact);
    if (!m.GuardedCopy(NewDatabaseFileName, log, MaxConnections, PageCountInExtent, PageSize, CryptoAlgorithm,
                       FPassword, false))
        throw ECVXException(30456, "Operation %s failed: %s", {"CompactDatabase", rtl::U8(log)});
    return true;
}

rtl::String TCVXDatabase::RepairDatabase() {
    TCVXMaintenance::CheckForOperation(*this);
    OpenAndClose(*this);
    rtl::String log;
    if (!CopyIntoPlace(*this, TCVXMaintenance::mfRepair, log,
                       {MaxConnections, PageCountInExtent, PageSize, CryptoAlgorithm, FPassword, true}, true, false) &&
        log.empty())
        log = u"Unknown error";
    return log;
}

bool TCVXDatabase::RepairDatabase(const rtl::String& NewDatabaseFileName, rtl::String& Log) {
    TCVXMaintenance::CheckForOperation(*this);
    OpenAndClose(*this);
    TCVXMaintenance m(*this, TCVXMaintenance::mfRepair);
    return m.GuardedCopy(NewDatabaseFileName, Log, MaxConnections, PageCountInExtent, PageSize, CryptoAlgorithm,
                         FPassword, true);
}

rtl::String TCVXDatabase::ChangePassword(const rtl::String& NewPassword) {
    return ChangePassword(NewPassword, CryptoAlgorithm);
}

rtl::String TCVXDatabase::ChangePassword(const rtl::String& NewPassword, TCVXCryptoAlgorithm NewCryptoAlgorithm) {
    TCVXMaintenance::CheckForOperation(*this);
    CheckPasswordRepresentable(NewPassword);
    rtl::String log;
    if (CopyIntoPlace(*this, TCVXMaintenance::mfChangePassword, log,
                      {MaxConnections, PageCountInExtent, PageSize, NewCryptoAlgorithm, NewPassword, false}, false,
                      true)) {
        SetPassword(NewPassword);
        CryptoAlgorithm = NewCryptoAlgorithm;
    }
    return log;
}

bool TCVXDatabase::ChangeDatabaseSettings(rtl::String& Log, bool IgnoreErrors, const rtl::String& NewPassword,
                                          TCVXCryptoAlgorithm NewCryptoAlgorithm, std::int32_t NewPageSize,
                                          std::int32_t NewPageCountInExtent, std::int32_t NewMaxConnections) {
    TCVXMaintenance::CheckForOperation(*this);
    OpenAndClose(*this);
    if (NewMaxConnections <= 0) throw ECVXException(20274, "MaxConnections value must be positive ( >= 0)");
    CheckPasswordRepresentable(NewPassword);
    const bool ok = CopyIntoPlace(
        *this, TCVXMaintenance::mfChangeSettings, Log,
        {NewMaxConnections, NewPageCountInExtent, NewPageSize, NewCryptoAlgorithm, NewPassword, IgnoreErrors}, false,
        true);
    if (ok) {
        SetPassword(NewPassword);
        CryptoAlgorithm = NewCryptoAlgorithm;
    }
    return ok;
}

void TCVXDatabase::TruncateDatabase() {
    TCVXMaintenance::CheckForOperation(*this);
    Open();
    try {
        FHandle->TruncateDatabase();
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

void TCVXDatabase::MakeExecutableDatabase(const rtl::String& ExeStubFileName, const rtl::String& ExeDbFileName) {
    rtl::TFileHandle stub(PathOf(ExeStubFileName), rtl::TFileOpenMode::fomRead);
    rtl::TFileHandle db(PathOf(FDatabaseFileName), rtl::TFileOpenMode::fomRead);
    const auto append = [](rtl::TFileHandle& from, rtl::TStream& out) {
        std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
        for (std::int64_t at = 0;;) {
            const std::int64_t n = from.ReadAt(buffer.data(), static_cast<std::int64_t>(buffer.size()), at);
            if (n <= 0) break;
            out.WriteBuffer(buffer.data(), n);
            at += n;
        }
    };
    // Both sources are read before the new file takes its name, so the
    // target may even be one of them.
    rtl::ReplaceFileAtomically(PathOf(ExeDbFileName), [&](rtl::TStream& out) {
        append(stub, out);
        append(db, out);
    });
    std::error_code ec;
    fs::permissions(PathOf(ExeDbFileName), fs::perms::owner_exec, fs::perm_options::add, ec);
}

}  // namespace dbengine
