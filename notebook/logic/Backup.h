#pragma once
// Backing the notebook up into one ZIP archive (".vkzip") and restoring it
// ("Backup..." and "Restore..."), without widgets. The main window supplies an
// IBackupView for the two file dialogs; tests supply a fake. For now the class
// holds what the commands decide before any file is touched: the archive name
// proposed to the user; the commands themselves come with backup and restore.

#include <QString>

#include "notebook/logic/global.h"
#include "platform/rtl/DateUtils.h"

namespace notebook {

class IPrompter;

inline constexpr const char* kBackupTitle = "Backup Notebook";
inline constexpr const char* kRestoreTitle = "Restore Notebook";
inline constexpr const char* kBackupExtension = ".vkzip";
inline constexpr const char* kBackupFilter = "Vellumkeep Backup Files (*.vkzip)";

class IBackupView {
public:
    virtual ~IBackupView() = default;
    // The save dialog (title kBackupTitle) starting with proposal; empty when cancelled.
    virtual QString AskBackupFile(const QString& proposal) = 0;
    // The open dialog (title kRestoreTitle) for an existing archive; empty when cancelled.
    virtual QString AskRestoreFile() = 0;
};

class TBackupCommands {
public:
    TBackupCommands(IBackupView& view, IPrompter& prompter, const TPreferences& prefs)
        : FView(view), FPrompter(prompter), FPrefs(prefs) {}

    // The archive name proposed for a backup made on today: the short date with
    // "-" for "/", "_", and the notebook folder's name ("3-5-2017_MyVellumkeeps").
    QString DefaultArchiveName(rtl::TDateTime today) const;

private:
    IBackupView& FView;
    IPrompter& FPrompter;
    const TPreferences& FPrefs;
};

}  // namespace notebook
