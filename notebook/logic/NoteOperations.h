#pragma once
// The main window's commands that create, rename, duplicate, delete and move
// notes and note folders, without widgets. Each command acts on the folder the
// caller passes (the main window's ActualFolder, or the drop target) and on
// note titles as the note list shows them; TMainWindow supplies an
// INoteOperationsView for what only it can do (windows, the list, the tree, the
// name and overwrite dialogs) and the prompter for messages.
//
// A note leaves its place only once its copy exists in full: a move shreds the
// source only after the target was written (and, between folders of different
// passwords, only after the note decrypted under its own password and was
// encrypted under a non-blank target password); a delete moves to the trash
// only after the trash copy was written; a folder is deleted only when every
// note below it reached the trash.

#include <QString>
#include <QStringList>

#include "notebook/logic/CommandViews.h"
#include "notebook/logic/ProgramState.h"

namespace notebook {

class IPrompter;

class INoteOperationsView : public virtual INoteWindows,
                            public virtual INameDialogs,
                            public virtual INoteListView,
                            public virtual ITreeRebuild {
public:
    // TMainWindow.OpenNoteWindow for a new note (the window creates the file).
    virtual void OpenNoteWindow(const QString& file, const QString& caption, bool richText) = 0;
    // Removes the selected folder's node and its children from the tree.
    virtual void RemoveSelectedFolderNode() = 0;
    // The desktop's file manager on folder.
    virtual void OpenFolderInFileManager(const QString& folder) = 0;
};

// The first steps of "New Folder..." and "New Password protected Folder...":
// the name dialog with caption, then the new folder's path in parent; empty
// when cancelled, blank, not storable or taken (with the warning). name gets the name.
QString AskNewFolderPath(INameDialogs& dialogs, IPrompter& prompter, const QString& caption, const QString& parent,
                         QString& name);
// True when an entry of folder has exactly this name (case-sensitive).
bool FolderContains(const QString& folder, const QString& name);
// Moves every note of folder and its subfolders to the notebook's trash; the
// number of notes that could not be moved (they stay where they are).
int MoveFolderNotesToTrash(const QString& notebookFolder, const QString& folder);
// Removes folder with everything in it (links removed, never followed); true
// when it no longer exists.
bool DeleteFolder(const QString& folder);
// Deletes the files of folder (and, withSubfolders, the subfolders with theirs),
// making read-only ones writable first; errors are ignored.
void DeleteFilesRecursive(const QString& folder, bool withSubfolders);

// The drop rule: notes dragged from the note list onto a note folder other than
// the open one.
bool CanDropNotes(bool fromNoteList, const TActualFolder& openFolder, const TActualFolder& target);

enum class TMoveResult { Moved, Skipped, Cancelled, UnknownPassword, Failed };

class TNoteOperations {
public:
    TNoteOperations(INoteOperationsView& view, IPrompter& prompter, QString notebookFolder);

    // "New Note..." in folder.
    void NewNote(const TActualFolder& folder);
    // "Rename Note..." for the note titled title.
    void RenameNote(const TActualFolder& folder, const QString& title);
    // "Duplicate Note..." for the note titled title.
    void DuplicateNote(const TActualFolder& folder, const QString& title);
    // "Delete Notes..." for the selected titles (in list order).
    void DeleteNotes(const TActualFolder& folder, const QStringList& titles);
    // TMainWindow.closeFolderOpenedDocus for the selected titles; the titles whose
    // window stayed open (its changes could not be saved).
    QStringList CloseFolderOpenedDocus(const TActualFolder& folder, const QStringList& titles);

    // "New Folder..." in folder (the root or a note folder).
    void NewFolder(const TActualFolder& folder);
    // "Rename Folder..." for the note folder folder.
    void RenameFolder(const TActualFolder& folder);
    // "Delete Folder..." for the note folder folder.
    void DeleteFolder(const TActualFolder& folder);

    // A drop of the selected titles (in list order) of source onto target.
    void DropNotes(const TActualFolder& source, const TActualFolder& target, const QStringList& titles);
    // One note of a drop: fileName is its encoded name in source, count the
    // number of notes dropped. overwriteAll is shared by the notes of one drop.
    TMoveResult MoveNoteToFolder(const TActualFolder& source, const TActualFolder& target, const QString& fileName,
                                 int count, const QString& title, bool& overwriteAll);

private:
    INoteOperationsView& FView;
    IPrompter& FPrompter;
    QString FNotebookFolder;
};

}  // namespace notebook
