#pragma once
// The pieces of the main window that the note, trash, external-file and folder
// protection commands reach through. Each command family's view interface
// (INoteOperationsView, ITrashView, IExternalFilesView, IProtectedFoldersView)
// is made of these bases plus its own few calls; the bases are virtual, so
// TMainWindow implements each call once for every family. Tests supply fakes.

#include <QString>

namespace notebook {

// The answers of the overwrite dialog (TFOverWriteConfirmation).
enum class TOverwriteChoice { Cancel, Skip, Overwrite, OverwriteAll };

// Note windows, known by the exact path of their note file.
class INoteWindows {
public:
    virtual ~INoteWindows() = default;
    // Saves the window of file when it is open with unsaved changes. False only
    // when such a window exists and its save failed (it keeps its changes).
    virtual bool SaveNoteWindow(const QString& file) = 0;
    // Closes the window of file, saving it first when it has unsaved changes.
    // True when no window of file is left open.
    virtual bool CloseNoteWindow(const QString& file) = 0;
    // Closes every note and help window, last first (changed notes save
    // themselves). False when one stays open.
    virtual bool CloseAllChilds() = 0;
    // TMainWindow.enableDisableFormatTools.
    virtual void EnableDisableFormatTools() = 0;
};

// The name dialog and the overwrite dialog.
class INameDialogs {
public:
    virtual ~INameDialogs() = default;
    // TNameDialog. kind false on entry hides the "Kind" choice. On OK text is the
    // trimmed, non-empty entry and kind is true for "Text", false for
    // "Spreadsheet"; on Cancel false, text and kind unchanged.
    virtual bool InputName(const QString& caption, const QString& prompt, QString& text, bool& kind) = 0;
    // TFOverWriteConfirmation for name; "Skip" and "Overwrite All" are offered
    // only when several items are being processed.
    virtual TOverwriteChoice AskOverwrite(const QString& name, bool several) = 0;
};

// The note list `documents` (note titles, or the plain names of external files).
class INoteListView {
public:
    virtual ~INoteListView() = default;
    // Appends text; with select it becomes the only selected item and the item index.
    virtual void AddListItem(const QString& text, bool select) = 0;
    virtual void RenameListItem(const QString& oldText, const QString& newText) = 0;
    virtual void RemoveListItem(const QString& text) = 0;
    virtual void ClearNoteList() = 0;
};

// The notebook tree.
class ITreeRebuild {
public:
    virtual ~ITreeRebuild() = default;
    // TMainWindow.PopulateTreeView.
    virtual void PopulateTreeView() = 0;
    // TMainWindow.populateandexpand: rebuild and reopen the selected branch.
    virtual void PopulateAndExpand() = 0;
};

}  // namespace notebook
