#pragma once
// The notebook's trash and shredding: notes go to the trash still encrypted as
// they were, under a free name ("Plan", then "Plan1", "Plan2"...); whatever is
// removed for good is shredded (SharedRoutines' ShredFile: every byte
// overwritten in four flushed passes, links removed, never followed).
//
// A note leaves its folder only once its copy in the trash is complete on the
// disk: MoveToTrash shreds nothing when the copy failed.
//
// TTrashCommands holds "Empty Trash...", "Shred Files..." and the four module
// clears; TMainWindow supplies an ITrashView, the organizer and the prompter.

#include <QString>
#include <QStringList>

#include "notebook/logic/CommandViews.h"
#include "notebook/logic/ProgramState.h"

namespace notebook {

class IOrganizer;
class IPrompter;

// The trash folder of a notebook, with a trailing "/".
QString TrashFolder(const QString& notebookFolder);
// The trash name a note file would get now: its own name, or the decoded
// title followed by 1, 2, 3... (numbers restart for every note), encoded.
QString FreeTrashName(const QString& trashFolder, const QString& fileName);
// Copies the note file into the notebook's trash (created when missing) under a
// free name, then shreds it. False, and the note left where it was, when the
// copy could not be made. trashedAs (when given) receives the copy's path.
bool MoveToTrash(const QString& notebookFolder, const QString& fileName, QString* trashedAs = nullptr);
// Ordinary files directly in folder (no folders, no hidden files).
int CountFiles(const QString& folder);
// ShredFile for every file directly in folder; subfolders are left alone.
void ShredFolderFiles(const QString& folder);

class ITrashView : public virtual INoteWindows, public virtual INoteListView {
public:
    // The open dialog "Shred Files Securely" (several files); empty when cancelled.
    virtual QStringList ChooseFilesToShred() = 0;
    // The hourglass cursor on (true) or off.
    virtual void SetBusy(bool busy) = 0;
    virtual void ShowStatus(const QString& text) = 0;
};

enum class TModuleClear { Calendar, Contacts, PasswordManager, Tasks };

class TTrashCommands {
public:
    // prefs gives the notebook and module folders.
    TTrashCommands(ITrashView& view, IOrganizer& organizer, IPrompter& prompter, const TPreferences& prefs)
        : FView(view), FOrganizer(organizer), FPrompter(prompter), FPrefs(prefs) {}

    // "Empty Trash...": asks, then shreds every note in the trash. Windows
    // showing trash notes are closed first.
    void EmptyTrash();
    // "Shred Files...": shreds the files the user picks, warning for each that
    // could not be removed, then "Done.".
    void ShredFiles();
    // "Clear the Calendar..." and its three siblings: asks, closes the module's
    // window for good, shreds the module's files (its check file too), "Done.".
    void ClearModule(TModuleClear module);

    // The question each clear asks.
    static QString ClearQuestion(TModuleClear module);

private:
    ITrashView& FView;
    IOrganizer& FOrganizer;
    IPrompter& FPrompter;
    const TPreferences& FPrefs;
};

}  // namespace notebook
