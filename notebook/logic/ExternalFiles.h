#pragma once
// The External Files folder: import, open, export, rename and delete of the
// files a user keeps in the notebook, and the offer at shutdown to shred the
// decrypted temporary copies. While the folder has a check file each file is
// stored encrypted under the folder's password, named EncodeName(its name);
// otherwise it is a plain copy under its own name.
//
// A protected file is opened through a decrypted copy in the program's private
// temporary folder (mode 0700), created exclusively (0600) under the file's own
// name ("n" + name when that is taken), remembered in the list of temporary
// copies and offered for shredding at shutdown. Nothing is written anywhere
// before its decryption succeeded, and nothing is encrypted under a blank password.
//
// TMainWindow supplies an IExternalFilesView; the list of temporary copies is the
// program-wide OpenedTempFiles, passed in so tests can use their own.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "notebook/logic/CommandViews.h"
#include "notebook/logic/ProgramState.h"

namespace notebook {

class IPrompter;

class IExternalFilesView : public virtual INoteWindows,
                           public virtual INameDialogs,
                           public virtual INoteListView {
public:
    // "Enter Password..." (TPasswordCommands::GetPassword); false when nothing was entered.
    virtual bool GetPassword() = 0;
    // The open dialog "Select External Files to import" (several files, which
    // must exist); empty when cancelled.
    virtual QStringList ChooseFilesToImport() = 0;
    // The folder browser; empty when cancelled.
    virtual QString BrowseForFolder(const QString& caption, const QString& start) = 0;
    // Lists the selected tree item again (ProcessTreeViewChange with list update).
    virtual void RefreshList() = 0;
    // Asks the desktop to open a local file (ShellOpenUrl decides what may open).
    virtual void ShellOpen(const QString& file) = 0;
    // TTemporaryFilesDialog with names, all checked; false on Cancel, else checked says
    // which are to be shredded (same order as names).
    virtual bool ShowTempFiles(const QStringList& names, QList<bool>& checked) = 0;
};

// Appends fileName to the list of temporary copies, creating the list when needed.
void RememberTempFile(std::unique_ptr<QStringList>& list, const QString& fileName);
// Renames without overwriting; warns and answers false on failure.
bool RenameFileChecked(const QString& oldName, const QString& newName, IPrompter& prompter);
// The stored name of a file called name in an External Files folder.
QString ExternalStoredName(const QString& name, bool protectedFolder);

class TExternalFiles {
public:
    // extFolder: the notebook's External Files folder; lastFolder: where the
    // export's folder browser starts (updated by the export).
    TExternalFiles(IExternalFilesView& view, IPrompter& prompter, QString extFolder,
                   std::unique_ptr<QStringList>& openedTempFiles, QString& lastFolder);

    // "Import External files..." for folder (ActualFolder, kind 3 or 4). A locked
    // folder asks for a password first; once an entered password opens it,
    // folder becomes the open folder (kind 3 with its password) and the import goes on.
    void ImportExternal(TActualFolder& folder);
    // One file; false when the user refused to overwrite or it could not be stored.
    bool ImportExternalFile(const QString& fileName, const QString& folderPassword);
    // Double-click on name in the list.
    void OpenExternal(const TActualFolder& folder, const QString& name);
    // "Export External files..." for the selected names (in list order).
    void ExportExternal(const TActualFolder& folder, const QStringList& names);
    // "Rename External File..." for the item name.
    void RenameExternal(const TActualFolder& folder, const QString& name);
    // "Delete External Files..." for the selected names (in list order).
    void DeleteExternal(const TActualFolder& folder, const QStringList& names);
    // Shows the temporary copies (TTemporaryFilesDialog) and shreds the checked ones;
    // true when the user cancelled (the program keeps running).
    bool OfferTempFilesForShredding();

private:
    bool IsProtected() const;

    IExternalFilesView& FView;
    IPrompter& FPrompter;
    QString FExtFolder;
    std::unique_ptr<QStringList>& FOpenedTempFiles;
    QString& FLastFolder;
};

}  // namespace notebook
