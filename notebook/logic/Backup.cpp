#include "notebook/logic/Backup.h"

#include <QFileInfo>

#include "notebook/logic/BackupArchive.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/ProtectedFolders.h"
#include "notebook/logic/SharedRoutines.h"

namespace notebook {

namespace {

constexpr int kProgressSteps = 1000;

// The archive's progress in bytes as steps of the progress view.
backup::TProgress ProgressOf(IProgressView& view) {
    return [&view](std::uint64_t done, std::uint64_t total) {
        const int step = total == 0 ? kProgressSteps : static_cast<int>(done * kProgressSteps / total);
        return view.StepProgress(step);
    };
}

// A notebook's archive holds at least one of the notebook's own fixed folders
// at its top (they exist from a notebook's first start).
bool HoldsNotebook(const backup::TArchiveReader& reader) {
    for (const backup::TArchiveEntry& entry : reader.Entries())
        if (!entry.Parts.empty() && IsFixedFolderName(QString::fromStdString(entry.Parts.front()))) return true;
    return false;
}

QString WithBackupExtension(const QString& fileName) {
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return (dot > slash ? fileName.left(dot) : fileName) + QString::fromLatin1(kBackupExtension);
}

}  // namespace

QString TBackupCommands::DefaultArchiveName(rtl::TDateTime today) const {
    QString date = FormatShortDate(today, FPrefs.AgendaMontFirst);
    date.replace(u'/', u'-');
    return date + u'_' + FolderName(FPrefs.NoteFolder);
}

bool TBackupCommands::Backup(rtl::TDateTime today) {
    QString file = FView.AskBackupFile(DefaultArchiveName(today));
    if (file.isEmpty()) return false;
    file = WithBackupExtension(file);
    // The old archive stays until the new one replaces it.
    if (QFileInfo::exists(file) &&
        !FPrompter.Confirm(QStringLiteral("Do you want to overwrite the file %1?").arg(QFileInfo(file).fileName())))
        return false;
    FView.SaveAll();
    RecoverNotebook(FPrefs.NoteFolder);
    backup::TArchiveResult result;
    {
        TProgressScope progress(FView, QString::fromLatin1(kBackupTitle), kProgressSteps);
        result = backup::WriteArchive(FsPath(FPrefs.NoteFolder), FsPath(file), ProgressOf(FView));
    }
    if (result.Status == backup::TArchiveStatus::Cancelled) return false;
    if (!result.Ok() || !QFileInfo::exists(file)) {
        FPrompter.Warn(QString::fromLatin1(kBackupFailed) + u"\r\n"_qs + QString::fromStdString(result.Error));
        return false;
    }
    FPrompter.Inform(QString::fromLatin1(kBackupDone));
    return true;
}

bool TBackupCommands::Restore() {
    const QString file = FView.AskRestoreFile();
    if (file.isEmpty()) return false;
    if (!FPrompter.Confirm(QString::fromLatin1(kRestoreQuestion))) return false;
    // Restoring over a folder that is no notebook (a home folder opened as
    // one, say) would throw away everything in it.
    if (FPrefs.NoteFolder.isEmpty() || !IsNotebookFolder(FPrefs.NoteFolder)) {
        FPrompter.Warn(QString::fromLatin1(kRestoreNotNotebook));
        return false;
    }
    // A bad archive is refused before any window is closed.
    std::string error;
    std::unique_ptr<backup::TArchiveReader> reader = backup::TArchiveReader::OpenFile(FsPath(file), error);
    backup::TArchiveResult result = reader ? reader->Validate() : backup::TArchiveResult::Fail(error);
    const bool holdsNotebook = result.Ok() && HoldsNotebook(*reader);
    reader.reset();
    if (!result.Ok()) {
        FPrompter.Warn(QString::fromLatin1(kRestoreFailed) + u"\r\n"_qs + QString::fromStdString(result.Error));
        return false;
    }
    // Any ZIP file (an empty one, a stray download) would otherwise replace
    // the whole notebook with its content.
    if (!holdsNotebook) {
        FPrompter.Warn(QString::fromLatin1(kRestoreNoNotebookInArchive));
        return false;
    }
    if (!FView.CloseWindowsForRestore()) {
        FPrompter.Warn(QString::fromLatin1(kRestoreWindowsOpen));
        return false;
    }
    {
        TProgressScope progress(FView, QString::fromLatin1(kRestoreTitle), kProgressSteps);
        result = backup::RestoreArchive(FsPath(file), FsPath(FPrefs.NoteFolder), ProgressOf(FView));
    }
    FView.PopulateTreeView();
    if (result.Status == backup::TArchiveStatus::Cancelled) return false;
    if (!result.Ok()) {
        FPrompter.Warn(QString::fromLatin1(kRestoreFailed) + u"\r\n"_qs + QString::fromStdString(result.Error));
        return false;
    }
    return true;
}

}  // namespace notebook
