/*
 * Turns the main window's events into work for the view, the tree, the note opener and the
 * organizer windows. The menu rules are plain functions of a TMenuState, which MenuState() gathers
 * afresh from the view, the open folder and the session passwords; the handlers pass the answers
 * on to the command switch. Preferences and the open folder are the globals AppPrefs and
 * ActualFolder, held by reference and shared with the tree and note logic. FormCreate() must run
 * before FormShow(), which reads the FirstRun it sets, and FormClose() writes the settings as its
 * last step.
 */
#include "notebook/logic/MainLogic.h"

#include <QDir>
#include <QFileInfo>

#include "crypto/NoteCipher.h"
#include "notebook/logic/ImportExport.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/PasswordCommands.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/ProtectedFolders.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/Trash.h"
#include "notebook/logic/WindowPlacement.h"

namespace notebook {

// Counting windows and looking at the active one are separate questions: with just a help window
// open, ChildCount is 1, so CloseAll and Print are on while Save and ReloadNote stay off.
TFileMenuEnabling FileMenuEnabling(const TMenuState& s) {
    TFileMenuEnabling e;
    e.CloseAll = s.ChildCount > 0;
    e.ExportNotes = TImportExportCommands::ExportNotesEnabled(s.ChildCount, s.ListSelectionCount);
    // Both need unsaved changes: without them there is nothing to write and nothing to go back
    // from.
    e.ReloadNote = e.Save = s.ActiveIsNote && s.ActiveChanged;
    e.Print = s.ChildCount > 0;
    e.PrintCaption = s.ActiveIsSpreadsheet ? u"Print Selection..."_qs : u"Print..."_qs;
    return e;
}

TSecurityMenuEnabling SecurityMenuEnabling(const TMenuState& s) {
    TSecurityMenuEnabling e;
    // A missing password list (-1) and an empty one (0) both leave the command off.
    e.ClearPasswords = s.SessionPasswordCount > 0;
    return e;
}

namespace {
using C = TCommand;
// A command added here also needs a case in FolderCommandEnabled(); without one it falls to the
// default there and ApplyFolderCommands() keeps it switched off.
constexpr TCommand kFolderCommands[] = {
    C::NewNote, C::DuplicateNote, C::RenameNote, C::DeleteNotes, C::NewFolder, C::RenameFolder, C::DeleteFolder,
    C::NewProtectedFolder, C::ImportExternal, C::ExportExternal, C::RenameExternal, C::DeleteExternal,
    C::ShredFiles, C::ChangeFolderPassword, C::ClearPasswordManager, C::ClearCalendar, C::ClearContacts,
    C::ClearTasks, C::EmptyTrash, C::ListDeleteNotes};
}  // namespace

// The span points at a constant array of static lifetime, so callers may keep it.
std::span<const TCommand> FolderCommands() { return kFolderCommands; }

// Combines the kind of the open folder with the state of the note list. Example: in the trash with
// two items selected and five files, DeleteNotes and EmptyTrash are on, but DuplicateNote is off
// because it needs a note folder.
bool FolderCommandEnabled(TCommand command, const TMenuState& s) {
    // Without a selected tree item no folder command has a folder to act on.
    const int kind = s.FolderSelected ? s.FolderKind : -1;
    const bool notes = kind == kindNoteFolder;
    const bool files = kind == kindExternalOpen;
    const bool selected = s.ListSelectionCount > 0;
    switch (command) {
        case C::NewNote:
        case C::RenameFolder:
        case C::DeleteFolder: return notes;
        // Renaming works on the one current item, so it asks for that; duplicating and deleting
        // work on the selection and ask for a count above 0.
        case C::RenameNote: return notes && s.ListItemCurrent;
        case C::DuplicateNote: return notes && selected;
        case C::DeleteNotes:
        case C::ListDeleteNotes: return (notes || kind == kindTrash) && selected;
        case C::NewFolder:
        case C::NewProtectedFolder: return notes || kind == kindRoot;
        case C::ChangeFolderPassword: return notes || files;
        // Importing is offered for a locked external folder too, whereas exporting, deleting and
        // renaming need it open.
        case C::ImportExternal: return files || kind == kindExternalLocked;
        case C::ExportExternal:
        case C::DeleteExternal: return files && selected;
        case C::RenameExternal: return files && s.ListItemCurrent;
        case C::EmptyTrash: return kind == kindTrash && s.TrashFiles > 0;
        // These do not depend on a folder, so they stay on even when nothing is selected in the
        // tree.
        case C::ShredFiles:
        case C::ClearPasswordManager:
        case C::ClearCalendar:
        case C::ClearContacts:
        case C::ClearTasks: return true;
        default: return false;
    }
}

// Complements ListClicked(), which opens nothing in an open external folder and so leaves the
// double click to do it.
bool ListDoubleClickOpensFile(const TMenuState& s) {
    return s.FolderSelected && s.FolderKind == kindExternalOpen && s.ListItemCurrent;
}

namespace {
// The product page, kept in the notebook's name encoding and decoded on use.
constexpr char16_t kWebsiteEncoded[] = u"wrnDjMKgd8ORSl98woPClcKcwqHDlsKmwobChnjChlR&wo3Co8KpfMKnwoI&wqvCt3d7";
}  // namespace

QUrl ProductWebsite() {
    // QUrl keeps the scheme in lower case, so the exact comparisons below are enough.
    const QUrl url(QString::fromStdU16String(crypto::DecodeName(std::u16string_view(kWebsiteEncoded))));
    return url.scheme() == u"http" || url.scheme() == u"https" ? url : QUrl();
}

// Keeps 100 pixels for the list panel and 100 for what shares the left panel with it. With a left
// panel of 600, a height of 550 becomes 500, 40 becomes 100, and 300 stays.
int ClampPanel4Height(int panel4Height, int leftPanelHeight) {
    if (panel4Height > leftPanelHeight - 100) return leftPanelHeight - 100;
    if (panel4Height < 100) return 100;
    return panel4Height;
}

// After Restore(500, true), a call with a total of 400 returns 300 and keeps the 500 waiting. A
// later call with a total of 900, shown and maximised, returns 500, and the stored height is
// dropped once PaneHeightFits() agrees.
int TPanel4Height::Height(int current, int total, bool shown, bool maximized) {
    // Worked out before FPending may be cleared, so the call that uses up the stored height still
    // returns it. A negative FPending means none is waiting.
    const int h = ClampPanel4Height(FPending >= 0 ? FPending : current, total);
    // The window manager may report the maximised state before the window has
    // its maximised size: the stored height waits until it fits.
    if (FPending >= 0 && shown && maximized == FPendingMax && PaneHeightFits(FPending, total, 100)) FPending = -1;
    return h;
}

// Members are built in the order the class declares them, and FTree is handed FCommands, so
// FCommands must stay declared before it.
TMainFormLogic::TMainFormLogic(IMainView& view, IOrganizer& organizer, IPrompter& prompter, QString settingsFile,
                               QString documentsFolder, TSettingsEnvironment env)
    : FView(view),
      FOrganizer(organizer),
      FPrompter(prompter),
      FSettingsFile(std::move(settingsFile)),
      FDocuments(std::move(documentsFolder)),
      FEnv(std::move(env)),
      FPrefs(AppPrefs),
      FFolder(ActualFolder),
      FCommands(view),
      FTree(view, FCommands, organizer, prompter, AppPrefs, ActualFolder),
      FNotes(view, prompter, AppPrefs, ActualFolder) {
    // The callback holds this, so the object has to stay at its address for as long as FNotes can
    // call it.
    FNotes.SetOnActivated([this](int id) { WindowActivated(id); });
}

void TMainFormLogic::FormCreate() {
    FillNameTables();
    // With its separator, as every later place stores it.
    LastFolder = FDocuments.isEmpty() ? QString() : IncludeTrailingPathDelimiter(FDocuments);
    SessionPasswords.reset();
    SettingsFileName = FSettingsFile;
    // Must come before the checks below, since the notebook folder and the fonts are read here.
    ReadWriteIni(true);

    if (!FPrefs.NoteFolder.isEmpty() && QFileInfo(FPrefs.NoteFolder).isDir()) {
        FirstRun = false;
    } else {
        FPrefs.NoteFolder = FView.SelectNotebookFolder();
        FirstRun = true;
    }

    // Tested again because the dialog may have been cancelled. The tree, the font box and the
    // tasks are then left alone.
    if (!FPrefs.NoteFolder.isEmpty() && QFileInfo(FPrefs.NoteFolder).isDir()) {
        PopulateTreeView();
        // Has to follow PopulateTreeView(), which empties the open folder; selecting the node runs
        // the tree's change handling and fills it again.
        FView.SelectFirstTreeNode();
        FFolder.Active = false;
        FView.UpdateFormatTools();
        FView.FillFontNames(FontPrefs[0].Name);
        const QString tasksFile = FOrganizer.TasksRecordsFile();
        // Tasks start on their own only when the preference is on and the records file already
        // exists in the tasks folder.
        if (FPrefs.autotasks && !tasksFile.isEmpty() && !FPrefs.ToDoFolder.isEmpty() &&
            QFileInfo(QDir(FPrefs.ToDoFolder).filePath(tasksFile)).isFile())
            FOrganizer.OpenTasks(false);
    }
}

void TMainFormLogic::FormShow() {
    FView.FocusTree();
    if (FirstRun) {
        FNotes.OpenHelpWindow();
        FView.MaximizeActiveChild();
        // Cleared so that showing the window again does not bring the help window back.
        FirstRun = false;
    }
}

bool TMainFormLogic::SaveChildrenBeforeClosing() {
    // Every note that cannot be saved is settled before anything else closes: a
    // window the user keeps stops the shutdown while everything is still as it was.
    for (const TChildInfo& c : FView.ChildWindows()) {
        // Help windows, unchanged notes and notes that failed to load have nothing to save.
        // Leaving out the last kind also keeps a failed load from being written over its file.
        if (c.Tag != kTagNote || !c.Changed || c.LoadFailed) continue;
        const auto save = [&](QString& error) { return FView.SaveChild(c.Id, error); };
        if (!NoteWindowMayClose(save, FPrompter)) return false;
        FView.DiscardChanges(c.Id);  // saved, or given up by the user
    }
    return true;
}

// Steps that can stop the shutdown return false at once. The user is asked about temporary files
// first, then about unsaved notes, and only after that are the organizer windows closed.
bool TMainFormLogic::FormClose() {
    if (OpenedTempFiles) {
        bool anyLeft = false;
        for (const QString& f : *OpenedTempFiles) anyLeft = anyLeft || QFileInfo::exists(f);
        // True means the user cancelled, so the program stays open and the list of files is kept
        // for the next attempt.
        if (anyLeft && FView.OfferTempFilesForShredding()) return false;
        OpenedTempFiles.reset();
    }
    if (!SaveChildrenBeforeClosing()) return false;
    if (FOrganizer.PasswordManagerWindowOpen()) FOrganizer.ClosePasswordManagerWindow();
    if (FOrganizer.CalendarWindowOpen()) {
        // Set before closing, so that the window already finds the flag when it is asked to close;
        // the tasks window is handled the same way.
        FOrganizer.SetCalendarTerminate(true);
        FOrganizer.CloseCalendarWindow();
    }
    if (FOrganizer.TasksWindowOpen()) {
        FOrganizer.SetTasksTerminate(true);
        FOrganizer.CloseTasksWindow();
    }
    FView.CloseSearchWindow();
    if (SessionPasswords) {
        // The characters are overwritten before the list is released, because freeing memory does
        // not clear it.
        for (QString& p : *SessionPasswords) p.fill(u'\0');
        SessionPasswords.reset();
    }
    if (FOrganizer.ContactsWindowOpen()) FOrganizer.CloseContactsWindow();
    // Nothing should refuse after the save above; if a window still does, the
    // program must not end under it, and the settings stay as they were.
    if (!FView.CloseAllChilds()) return false;
    ReadWriteIni(false);
    return true;
}

// When reading, preferences and fonts go straight into the shared variables, while layout and
// program entries pass through the view. Writing asks the view for both, so it must still exist at
// shutdown.
void TMainFormLogic::ReadWriteIni(bool read) {
    TSettingsFile file(FSettingsFile, FEnv);
    if (read) {
        TMainWindowLayout layout;
        std::vector<TProgramEntry> programs;
        file.Read(FPrefs, FontPrefs, layout, programs);
        FView.ApplyLayout(layout);
        FView.SetProgramEntries(programs);
    } else {
        file.Write(FPrefs, FontPrefs, FView.CurrentLayout(), FView.ProgramEntries());
    }
    FView.SetExtraButtonsVisible(FPrefs.showExtraButtons);
}

void TMainFormLogic::PopulateTreeView() {
    // With no notebook folder there is nothing to recover, yet the tree is still rebuilt and the
    // open folder still forgotten.
    if (!FPrefs.NoteFolder.isEmpty()) RecoverNotebook(FPrefs.NoteFolder);
    FTree.Rebuild();
    ForgetFolder();
}

void TMainFormLogic::ForgetFolder() {
    // Must come before the assignment below, which replaces the string and would leave nothing to
    // wipe.
    FFolder.FolderPassword.fill(u'\0');
    // An empty Location is what MenuState() takes for "no folder selected", so the commands that
    // need a folder go off, while shredding and the module-clearing ones stay on.
    FFolder = TActualFolder{};
    ApplyFolderCommands();
}

void TMainFormLogic::NodeChanged(const TNodeInfo& node, bool updateDocuments) {
    FTree.NodeChanged(node, updateDocuments);
    // Runs after the tree has taken over the node, since the rules read the folder that the tree
    // sets.
    ApplyFolderCommands();
}

TActualFolder TMainFormLogic::FolderOfNode(const TNodeInfo* node) {
    const TActualFolder folder = FTree.FolderOfNode(node);
    // Looking at another node switched the commands to that node's.
    ApplyFolderCommands();
    return folder;
}

void TMainFormLogic::ApplyFolderCommands() {
    // Taken once for the whole loop, so all commands are judged by the same state and the trash is
    // counted at most once.
    const TMenuState s = MenuState();
    for (TCommand c : FolderCommands()) FCommands.Enable(c, FolderCommandEnabled(c, s));
}

bool TMainFormLogic::FolderCommandAllowed(TCommand command) const {
    return CommandSpec(command).Available && FolderCommandEnabled(command, MenuState());
}

void TMainFormLogic::NewNotebook() {
    const QString folder = FView.SelectNotebookFolder();
    if (folder.isEmpty()) return;
    FPrefs.NoteFolder = folder;
    PopulateTreeView();
}

void TMainFormLogic::OpenNotebook() {
    const QString folder = FView.BrowseForFolder(u"Select a Folder"_qs, LastFolder);
    if (folder.isEmpty()) return;
    // Remembered before the windows are closed, so the next browse starts here even if a window
    // refuses and the notebook stays as it is.
    LastFolder = IncludeTrailingPathDelimiter(folder);
    // A note window that keeps unsaved changes keeps the notebook open too.
    if (!FView.CloseAllChilds()) return;
    FPrefs.NoteFolder = IncludeTrailingPathDelimiter(folder);
    PopulateTreeView();
}

namespace {
// What the password commands need of the main window: its note windows as they
// were when the command started.
class TPasswordView : public IPasswordCommandsView {
public:
    // The windows are copied once. The indices therefore stay valid while CloseNoteWindow() closes
    // windows, but Changed and Password remain as they were at the start.
    TPasswordView(IMainView& view, TMainFormLogic& logic, IPrompter& prompter)
        : FView(view), FLogic(logic), FPrompter(prompter), FChildren(view.ChildWindows()) {}
    QString AskPassword(int kind) override { return FView.AskPassword(kind); }
    void PopulateTreeView() override { FLogic.PopulateTreeView(); }
    void EnableDisableFormatTools() override { FView.UpdateFormatTools(); }
    int NoteWindowCount() const override { return static_cast<int>(FChildren.size()); }
    bool NoteWindowIsHelp(int i) const override { return Child(i).Tag != kTagNote; }
    QString NoteWindowPassword(int i) const override { return Child(i).Password; }
    bool NoteWindowChanged(int i) const override { return Child(i).Changed; }
    // A failed save is shown to the user but not reported to the caller.
    void SaveNoteWindow(int i) override {
        QString error;
        if (!FView.SaveChild(Child(i).Id, error)) FPrompter.Warn(error);
    }
    void CloseNoteWindow(int i) override { FView.CloseChild(Child(i).Id); }

private:
    // The index is not checked; it must lie between 0 and NoteWindowCount() - 1.
    const TChildInfo& Child(int i) const { return FChildren[static_cast<std::size_t>(i)]; }
    IMainView& FView;
    TMainFormLogic& FLogic;
    IPrompter& FPrompter;
    std::vector<TChildInfo> FChildren;
};

// The child of id among children, or null.
const TChildInfo* Find(const std::vector<TChildInfo>& children, int id) {
    // The pointer leads into the caller's vector, so callers keep that vector in a local variable
    // for as long as they use the result.
    for (const TChildInfo& c : children)
        if (c.Id == id) return &c;
    return nullptr;
}
}  // namespace

void TMainFormLogic::Execute(TCommand command) {
    switch (command) {
        case TCommand::Save:
        case TCommand::ReloadNote: {
            const std::vector<TChildInfo> children = FView.ChildWindows();
            const TChildInfo* active = Find(children, FView.ActiveChildId());
            // With no active window, or an active one that is not a note, both commands do
            // nothing.
            if (!active || active->Tag != kTagNote) return;
            if (command == TCommand::ReloadNote) {
                FView.ReloadChild(active->Id);
                return;
            }
            QString error;
            if (!FView.SaveChild(active->Id, error)) FPrompter.Warn(error);
            return;
        }
        // The result is not needed here: a window that refuses simply stays open.
        case TCommand::CloseAll: FView.CloseAllChilds(); return;
        case TCommand::NewNotebook: NewNotebook(); return;
        case TCommand::OpenNotebook: OpenNotebook(); return;
        case TCommand::Help: FNotes.OpenHelpWindow(); return;
        case TCommand::EnterPassword: EnterPassword(); return;
        case TCommand::ClearPasswords: {
            TPasswordView view(FView, *this, FPrompter);
            TPasswordCommands(view, FOrganizer, FPrompter).ClearPasswords();
            return;
        }
        default: return;  // the forms run the rest themselves, or it is not available yet
    }
}

bool TMainFormLogic::EnterPassword() {
    TPasswordView view(FView, *this, FPrompter);
    return TPasswordCommands(view, FOrganizer, FPrompter).GetPassword();
}

TMenuState TMainFormLogic::MenuState() const {
    TMenuState s;
    const std::vector<TChildInfo> children = FView.ChildWindows();
    s.ChildCount = static_cast<int>(children.size());
    // Without an active window the three flags keep their default of false, which turns Save and
    // ReloadNote off.
    if (const TChildInfo* active = Find(children, FView.ActiveChildId())) {
        s.ActiveIsNote = active->Tag == kTagNote;
        s.ActiveChanged = active->Changed;
        s.ActiveIsSpreadsheet = !active->IsText;
    }
    const TListState list = FView.ListState();
    s.ListSelectionCount = list.SelectedCount;
    s.ListItemCurrent = list.CurrentRow != -1;
    s.FolderKind = FFolder.Kind;
    s.SessionPasswordCount = SessionPasswords ? static_cast<int>(SessionPasswords->size()) : -1;
    s.FolderSelected = !FFolder.Location.isEmpty();
    // For other folders the count stays 0.
    if (s.FolderSelected && s.FolderKind == kindTrash) s.TrashFiles = CountFiles(FFolder.Location);
    return s;
}

// Also run by ListMenuPopup() and WindowActivated(), so these commands follow the active window
// without the File menu being opened.
void TMainFormLogic::FileMenuPopup() {
    const TFileMenuEnabling e = FileMenuEnabling(MenuState());
    FCommands.Enable(TCommand::CloseAll, e.CloseAll);
    FCommands.Enable(TCommand::ExportNotes, e.ExportNotes);
    FCommands.Enable(TCommand::ReloadNote, e.ReloadNote);
    FCommands.Enable(TCommand::Save, e.Save);
    FCommands.SetText(TCommand::Print, e.PrintCaption);
    FCommands.Enable(TCommand::Print, e.Print);
    ApplyFolderCommands();
}

void TMainFormLogic::SecurityMenuPopup() {
    const TSecurityMenuEnabling e = SecurityMenuEnabling(MenuState());
    FCommands.Enable(TCommand::ClearPasswords, e.ClearPasswords);
    ApplyFolderCommands();
}

void TMainFormLogic::ListMenuPopup() {
    FileMenuPopup();
    // Locked and open external folders show the same menu items; which of them are enabled is
    // decided by the folder rules.
    const bool external = FFolder.Kind == kindExternalOpen || FFolder.Kind == kindExternalLocked;
    const bool selected = FView.ListState().CurrentRow != -1;
    for (TCommand c : {TCommand::RenameExternal, TCommand::DeleteExternal, TCommand::ExportExternal})
        FView.SetListMenuItemVisible(c, external);
    for (TCommand c : {TCommand::NewNote, TCommand::RenameNote, TCommand::ListDeleteNotes, TCommand::ListExportNotes})
        FView.SetListMenuItemVisible(c, !external);
    FCommands.Enable(TCommand::ListExportNotes, TImportExportCommands::ListExportNotesEnabled(FFolder.Kind, selected));
}

// A plain click on a selected item opens it in the usual window, and Alt or the check box asks for
// a new one. With Shift the click only changes the selection.
void TMainFormLogic::ListClicked(bool shiftDown, bool altDown, bool newWindowBox) {
    const bool newWindow = altDown || newWindowBox;
    const TListState list = FView.ListState();
    // Placed before the early return, so the commands are right even when the click opens nothing.
    ApplyFolderCommands();
    const bool selected = list.CurrentRow != -1 && list.CurrentSelected;
    if (!selected || FFolder.Kind == kindExternalOpen || shiftDown) return;
    FNotes.OpenDocument(list.CurrentText, newWindow);
}

void TMainFormLogic::ListKeyReleased() {
    const TListState list = FView.ListState();
    if (list.CurrentRow == -1 || FFolder.Kind == kindExternalOpen) return;
    // Moving through the list with the keys shows each note in the same window.
    FNotes.OpenDocument(list.CurrentText, false);
    // Opening a note may move the focus away; giving it back lets the next arrow key go on through
    // the list.
    FView.FocusList();
}

// Reached through the callback set in the constructor. An unknown window or one already closing is
// ignored, so the menus are not switched for a window about to vanish.
void TMainFormLogic::WindowActivated(int id) {
    const std::vector<TChildInfo> children = FView.ChildWindows();
    const TChildInfo* child = Find(children, id);
    if (!child || child->Tag == kTagClosing) return;
    FView.UpdateFormatTools();
    FileMenuPopup();
    FNotes.FollowActiveWindow(id);
}

}  // namespace notebook
