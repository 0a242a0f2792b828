#pragma once
// Backing the notebook up into one ZIP archive (".vkzip") and restoring it
// ("Backup..." and "Restore..."), without widgets. The main window supplies an
// IBackupView for the file dialogs, the saving and closing of its windows and
// the progress dialog; tests supply a fake. The archive itself is
// BackupArchive's: an old archive is replaced only by a complete new one, and
// a restore validates the whole archive and extracts it beside the notebook
// before anything in the notebook changes.

#include <QString>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Progress.h"
#include "platform/rtl/DateUtils.h"

namespace notebook {

class IPrompter;

inline constexpr const char* kBackupTitle = "Backup Notebook";
inline constexpr const char* kRestoreTitle = "Restore Notebook";
inline constexpr const char* kBackupExtension = ".vkzip";
inline constexpr const char* kBackupFilter = "Vellumkeep Backup Files (*.vkzip)";
inline constexpr const char* kBackupDone = "The Backup was performed successfully!";
inline constexpr const char* kRestoreQuestion =
    "All files inside the current Notebook will be replaced with the ones into the selected file!\r\nAre you sure?";
inline constexpr const char* kBackupFailed = "The Backup could not be written; any older archive is unchanged.";
inline constexpr const char* kRestoreFailed = "The Notebook was not restored and is unchanged.";
inline constexpr const char* kRestoreNotNotebook =
    "The current folder does not look like a Notebook; nothing was restored.";
inline constexpr const char* kRestoreNoNotebookInArchive =
    "The selected file does not hold a Notebook; nothing was restored.";
inline constexpr const char* kRestoreWindowsOpen =
    "A window that uses the Notebook's files could not be closed; nothing was restored.";

class IBackupView : public IProgressView {
public:
    // The save dialog (title kBackupTitle) starting with proposal; empty when cancelled.
    virtual QString AskBackupFile(const QString& proposal) = 0;
    // The open dialog (title kRestoreTitle) for an existing archive; empty when cancelled.
    virtual QString AskRestoreFile() = 0;
    // TMainWindow.saveAll: every changed note and module writes itself to disk
    // (the calendar and the contacts close).
    virtual void SaveAll() = 0;
    // Closes every window that holds files of the notebook open (notes, the
    // password manager, calendar, contacts, tasks, the folder search); false
    // when one stays open.
    virtual bool CloseWindowsForRestore() = 0;
    // TMainWindow.PopulateTreeView.
    virtual void PopulateTreeView() = 0;
};

class TBackupCommands {
public:
    TBackupCommands(IBackupView& view, IPrompter& prompter, const TPreferences& prefs)
        : FView(view), FPrompter(prompter), FPrefs(prefs) {}

    // The archive name proposed for a backup made on today: the short date with
    // "-" for "/", "_", and the notebook folder's name ("3-5-2017_MyVellumkeeps").
    QString DefaultArchiveName(rtl::TDateTime today) const;

    // "Backup...": true when the archive was written.
    bool Backup(rtl::TDateTime today);
    // "Restore...": true when the notebook now holds the archive's content.
    bool Restore();

private:
    IBackupView& FView;
    IPrompter& FPrompter;
    const TPreferences& FPrefs;
};

}  // namespace notebook
