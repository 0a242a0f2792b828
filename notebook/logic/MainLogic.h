#pragma once
// The main window's behaviour without its widgets: start-up, first showing,
// shutdown, the notebook commands, reading and writing the settings, the menu
// enabling rules, the note list's clicks and keys, and the panel layout rules.
// TMainWindow implements IMainView and forwards its events here; tests drive this
// class with a fake view. The tree and the note windows have logic classes of
// their own (TTreeLogic, TNoteOpener), owned here and reachable for the forms.

#include <QString>
#include <QUrl>

#include <span>
#include <vector>

#include "notebook/logic/Commands.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/Settings.h"

namespace notebook {

class IOrganizer;
class IPrompter;

// The parts of the main window the logic needs.
class IMainView : public ICommandView, public ITreeView, public INoteWindowsView {
public:
    virtual TMainWindowLayout CurrentLayout() const = 0;
    virtual void ApplyLayout(const TMainWindowLayout& layout) = 0;
    virtual std::vector<TProgramEntry> ProgramEntries() const = 0;
    virtual void SetProgramEntries(const std::vector<TProgramEntry>& entries) = 0;
    virtual void SetExtraButtonsVisible(bool visible) = 0;
    // The first-start dialog; the folder with a trailing "/", or empty.
    virtual QString SelectNotebookFolder() = 0;
    // The platform's folder browser; empty when cancelled.
    virtual QString BrowseForFolder(const QString& caption, const QString& start) = 0;
    // The password dialog of the given kind; empty when cancelled or blank.
    virtual QString AskPassword(int kind) = 0;
    // Selects the tree's first node (which runs the tree's change handling).
    virtual void SelectFirstTreeNode() = 0;
    virtual void UpdateFormatTools() = 0;
    // Fills the font name box, showing current (the font of new text).
    virtual void FillFontNames(const QString& current) = 0;
    virtual void FocusTree() = 0;
    virtual void MaximizeActiveChild() = 0;
    // Offers the decrypted temporary copies for shredding; true when the user cancelled.
    virtual bool OfferTempFilesForShredding() = 0;
    // Closes the search window when one is open.
    virtual void CloseSearchWindow() = 0;
    // Closes one child window; false when it refused (its note could not be saved
    // and the user kept it).
    virtual bool CloseChild(int id) = 0;
    // Closes every note and help window (changed notes save themselves); false
    // when one refused to close.
    virtual bool CloseAllChilds() = 0;
};

// Inputs and outputs of the menu-enabling rules.
struct TMenuState {
    int ChildCount = 0;            // note and help windows open
    bool ActiveIsNote = false;     // the active window is a note window
    bool ActiveChanged = false;    // ... with unsaved changes
    bool ActiveIsSpreadsheet = false;
    int ListSelectionCount = 0;    // items selected in the note list
    int FolderKind = 0;            // ActualFolder.Kind
    int SessionPasswordCount = -1; // -1 when no password list exists
    bool FolderSelected = false;   // ActualFolder holds a selected tree item
    bool ListItemCurrent = false;  // the note list has a current item
    int TrashFiles = 0;            // CountFiles of the trash (counted only while it is the folder)
};

struct TFileMenuEnabling {
    bool CloseAll = false;
    bool ExportNotes = false;
    bool ReloadNote = false;
    bool Save = false;
    bool Print = false;
    QString PrintCaption;
};

struct TSecurityMenuEnabling {
    bool ClearPasswords = false;
};

TFileMenuEnabling FileMenuEnabling(const TMenuState& s);
TSecurityMenuEnabling SecurityMenuEnabling(const TMenuState& s);

// The note, folder, trash, external-file and module-clearing commands. Each has
// one rule over the folder selected in the tree and the note list; the menus
// enable the command by it wherever they are switched, and the main window runs
// the command only while its rule holds, so a menu item left enabled by an
// earlier state can never act on a folder it was not meant for.
std::span<const TCommand> FolderCommands();
// The rule of a command of FolderCommands(); false for any other command.
bool FolderCommandEnabled(TCommand command, const TMenuState& s);
// A double click on the note list opens the current item as an external file.
bool ListDoubleClickOpensFile(const TMenuState& s);
// The product page "Vellumkeep Website..." opens; empty unless it is an http or https link.
QUrl ProductWebsite();
// Milliseconds after which a copied text leaves the clipboard; 0 for never.
inline int ClipboardClearDelay(const TPreferences& prefs) { return prefs.ClearClip > 0 ? prefs.ClearClip * 1000 : 0; }
// Height of the note-list panel after the main window was resized.
int ClampPanel4Height(int panel4Height, int leftPanelHeight);
// Width of the spacer in front of the tabs, so they begin at the window area.
inline int TabSpacerWidth(int leftPanelWidth, int splitterWidth) { return leftPanelWidth + splitterWidth; }

// The note-list panel's height while the main window settles: a stored height
// waits until the window has its final size (a window to be maximised is first
// shown at its normal size, which would cut the stored height).
class TPanel4Height {
public:
    void Restore(int height, bool maximized) {
        FPending = height;
        FPendingMax = maximized;
    }
    // The height to give the panel now: current is its height, total the left panel's.
    int Height(int current, int total, bool shown, bool maximized);
    // The user moved the splitter: the stored height has had its turn.
    void Drop() { FPending = -1; }

private:
    int FPending = -1;
    bool FPendingMax = false;
};

class TMainFormLogic {
public:
    TMainFormLogic(IMainView& view, IOrganizer& organizer, IPrompter& prompter, QString settingsFile,
                   QString documentsFolder, TSettingsEnvironment env);

    // Window creation: tables, settings, notebook folder, tree, background tasks.
    void FormCreate();
    // First showing: focus the tree; after a first start, the help window.
    void FormShow();
    // Shutdown; false when the user refused or a window would not close (the
    // program keeps running, and nothing was closed or written then).
    bool FormClose();
    // Reads (true) or writes (false) the main settings file.
    void ReadWriteIni(bool read);

    // Runs a command of the menus (those whose behaviour exists).
    void Execute(TCommand command);
    // "New Notebook..." and "Open Notebook...".
    void NewNotebook();
    void OpenNotebook();

    // The menus and pop-up menus as they open.
    void FileMenuPopup();
    void SecurityMenuPopup();
    void ListMenuPopup();
    // A click on the note list with the keys given; a key released in it.
    void ListClicked(bool shiftDown, bool altDown, bool newWindowBox);
    void ListKeyReleased();
    // A child window became active.
    void WindowActivated(int id);
    // The note list's selection or current item changed.
    void ListSelectionChanged() { ApplyFolderCommands(); }

    // The tree rebuilt from disk (TMainWindow.PopulateTreeView): an unfinished
    // folder rewrite is resolved first, and since the new tree has no selected
    // item, ActualFolder is forgotten with it.
    void PopulateTreeView();
    // ProcessTreeViewChange: the node becomes the open item.
    void NodeChanged(const TNodeInfo& node, bool updateDocuments);
    // getNodeInfo: the folder node would give, with the commands left as the
    // selected item has them.
    TActualFolder FolderOfNode(const TNodeInfo* node);
    // No tree item is selected any more: ActualFolder is emptied (its password
    // wiped) and the folder commands go off until one is.
    void ForgetFolder();
    // Switches FolderCommands() by their rules.
    void ApplyFolderCommands();
    // Whether a command of FolderCommands() may run now (its rule and its behaviour exist).
    bool FolderCommandAllowed(TCommand command) const;
    bool ListDoubleClickOpensFile() const { return notebook::ListDoubleClickOpensFile(MenuState()); }
    // "Enter Password..."; false when nothing was entered.
    bool EnterPassword();

    TTreeLogic& Tree() { return FTree; }
    TNoteOpener& Notes() { return FNotes; }
    const QString& SettingsFile() const { return FSettingsFile; }

private:
    bool SaveChildrenBeforeClosing();
    TMenuState MenuState() const;

    IMainView& FView;
    IOrganizer& FOrganizer;
    IPrompter& FPrompter;
    QString FSettingsFile;
    QString FDocuments;
    TSettingsEnvironment FEnv;
    TPreferences& FPrefs;
    TActualFolder& FFolder;
    TCommandSwitch FCommands;
    TTreeLogic FTree;
    TNoteOpener FNotes;
};

}  // namespace notebook
