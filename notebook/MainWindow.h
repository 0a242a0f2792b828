#pragma once
// The main window: an MDI frame holding the notebook tree, the note list, the tab
// strip over the note windows, the menus and tool bars. It owns its widgets and a
// TMainFormLogic that decides what start-up, commands, clicks and shutdown do;
// this class only builds the widgets, wires their events to that logic and
// carries out its IMainView requests.
//
// Every command of TCommand has one menu item here (building the window raises
// ECommandMissing otherwise); commands whose behaviour comes with later modules
// exist and stay disabled.
//
// The note, folder, trash, external-file and folder-protection commands are run
// by their logic classes (TNoteOperations, TTrashCommands, TExternalFiles,
// TProtectedFolders), made for each command; this window is their view.

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

#include "notebook/MessageBoxPrompter.h"
#include "notebook/FolderSearchWindow.h"
#include "notebook/logic/Backup.h"
#include "notebook/logic/ImportExport.h"
#include "notebook/logic/ExternalFiles.h"
#include "notebook/logic/MainLogic.h"
#include "notebook/logic/NoteOperations.h"
#include "notebook/logic/ProtectedFolders.h"
#include "notebook/logic/StringHolder.h"
#include "notebook/logic/Trash.h"

class QAction;
class QCheckBox;
class QComboBox;
class QListWidget;
class QMdiArea;
class QMenu;
class QSplitter;
class QTabBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace notebook {

class TFProgress;
class TNoteWindow;

class TMainWindow : public QMainWindow,
                  public IMainView,
                  public INoteOperationsView,
                  public ITrashView,
                  public IExternalFilesView,
                  public IProtectedFoldersView,
                  public IBackupView,
                  public IImportExportView {
    Q_OBJECT
public:
    explicit TMainWindow(QWidget* parent = nullptr);
    ~TMainWindow() override;

    // Runs the window's creation steps (settings, notebook folder, tree). Separate
    // from the constructor so the caller decides when dialogs may appear.
    void FormCreate();

    TMainFormLogic& Logic() { return *FLogic; }
    // Reads (true) or writes (false) the main settings file.
    void ReadWriteIni(bool read) { FLogic->ReadWriteIni(read); }
    // Alarms already shown, kept for the organizer's task-alarm timer.
    TStringHolder& AlarmsShown() { return alholder; }
    // The menu item of a command (never null once the window is built).
    QAction* Action(TCommand command) const;
    QMdiArea* MdiArea() const { return FMdi; }
    // Puts text on the clipboard; with a clearing delay in the settings, the
    // clipboard is emptied that many seconds after the last copy.
    void copyToClip(const QString& text);
    // The preferences dialog, opened on the given page (the organizer's
    // commands open it on their module's page); OK writes the settings.
    void ShowPreferences(int page = 0);
    // The clearing timer's tick: empties the clipboard, whatever it holds.
    void ccTimer();
    const QTimer& ClipboardTimer() const { return cc; }

    // --- rich-text, format, print and search commands ----------------------------
    // A format toolbar command (its number) for the active window.
    void EditorFormat(int command, const QString& text = QString(), int value = 0);
    // The font boxes show the attributes at the child's cursor (when active).
    void FollowEditorFormat(TNoteWindow* child);
    // Selects the first font name equal to Name; nothing when none is.
    void setFontCombo(const QString& Name);
    // Switches the Edit and Format menu commands for the active window.
    void EditMenuPopup();
    QComboBox* FontNameBox() const { return CTFontName; }
    QComboBox* FontSizeBox() const { return CTFontSize; }
    // A format tool by its control name ("CTBold", ...).
    QAction* FormatTool(const QString& name) const;
    // --- end of rich-text, format, print and search commands ---------------------

    // The tree, the list and the note windows under the names the modules use.
    void PopulateTreeView() override { FLogic->PopulateTreeView(); }
    // Notebook folder + encoded names of Node's ancestors below the root (each
    // followed by "/") + Tail.
    QString getNodePath(QTreeWidgetItem* Node, const QString& Tail) const;
    // Display names from the first level below the root down to Node, each followed by "\".
    QString getUserFolder(QTreeWidgetItem* Node) const;
    void ProcessTreeViewChange(QTreeWidgetItem* Node, bool UpdateDocuments);
    // The folder of the node at a point of the tree, ActualFolder left unchanged.
    bool getNodeInfo(int X, int Y, TActualFolder& Folder);
    void populateandexpand();
    void openDocument(const QString& Note, bool NewWindow, const TFindRequest& find = {}) {
        FLogic->Notes().OpenDocument(Note, NewWindow, find);
    }
    void OpenNoteWindow(const QString& FileName, const QString& Title, bool IsText) override {
        FLogic->Notes().OpenNoteWindow(FileName, Title, IsText);
    }
    void OpenHelpWindow() { FLogic->Notes().OpenHelpWindow(); }
    TNoteWindow* getDocuChild(const QString& FileName) const;
    // The tag of the active MDI child, -1 when none is open.
    int ActiveKind() const;
    TNoteWindow* ActiveChild() const;
    // Note and help windows in creation order.
    std::vector<TNoteWindow*> Children() const;
    void SetTabs(bool Minus) { FLogic->Notes().RebuildTabs(Minus); }
    void changeDocusel(bool IsHelp, const QString& Title) { FLogic->Notes().SelectListItemOf(IsHelp, Title); }
    // A click on the list (what the mouse release does, with the keys given).
    void DocumentsClick(bool shiftDown, bool altDown);
    void DocumentsKeyUp() { FLogic->ListKeyReleased(); }
    QTreeWidget* Tree() const { return TreeView1; }
    QListWidget* NoteList() const { return documents; }
    QTabBar* Tabs() const { return tabset1; }
    QWidget* TabPanel() const { return tabpanel; }
    QCheckBox* NewWindowBox() const { return opnewwi; }
    // Dragging from source over the tree at pos (viewport coordinates): true
    // when notes may be dropped there. Dropping moves the selected notes.
    bool TreeView1DragOver(const QObject* source, const QPoint& pos);
    void TreeView1DragDrop(const QObject* source, const QPoint& pos);
    // A double click on the note list.
    void DocumentsDblClick();

    // ICommandView
    void SetCommandEnabled(TCommand command, bool enabled) override;
    void SetListMenuItemVisible(TCommand command, bool visible) override;
    void SetCommandText(TCommand command, const QString& text) override;
    // ITreeView
    void ShowTree(const TTreeModel& model) override;
    void ShowList(const QStringList& items, const QString& hint) override;
    void ClearList() override;
    void SetTreeMenu(TTreeMenu menu) override { FTreeMenuKind = menu; }
    // INoteWindowsView
    std::vector<TChildInfo> ChildWindows() const override;
    int ActiveChildId() const override;
    int CreateNoteWindow(const QString& file, const QString& caption, const QString& password, bool isText,
                         bool maximized) override;
    int CreateHelpWindow() override;
    void BringToFront(int id) override;
    bool LoadNote(int id, const QString& file, const QString& title, const QString& password) override;
    void RestoreMinimized(int id, bool maximized) override;
    bool SaveChild(int id, QString& error) override;
    void DiscardChanges(int id) override;
    void ReloadChild(int id) override;
    void HandFind(int id, const TFindRequest& find) override;
    void ShowTabs(const QStringList& texts, bool visible) override;
    void SelectTab(int index) override;
    int CurrentTab() const override;
    void SetTabText(int index, const QString& text) override;
    QStringList ListItems() const override;
    TListState ListState() const override;
    void SelectOnlyListItem(int index) override;
    void FocusList() override;
    // IMainView
    TMainWindowLayout CurrentLayout() const override;
    void ApplyLayout(const TMainWindowLayout& layout) override;
    std::vector<TProgramEntry> ProgramEntries() const override;
    void SetProgramEntries(const std::vector<TProgramEntry>& entries) override;
    void SetExtraButtonsVisible(bool visible) override;
    QString SelectNotebookFolder() override;
    QString BrowseForFolder(const QString& caption, const QString& start) override;
    QString AskPassword(int kind) override;
    QString AskNewPassword(int kind) override;
    void SelectFirstTreeNode() override;
    void UpdateFormatTools() override;
    void FillFontNames(const QString& current) override;
    void FocusTree() override;
    void MaximizeActiveChild() override;
    bool OfferTempFilesForShredding() override;
    void CloseSearchWindow() override;
    bool CloseChild(int id) override;
    bool CloseAllChilds() override;

    // INoteWindows
    bool SaveNoteWindow(const QString& file) override;
    bool CloseNoteWindow(const QString& file) override;
    void EnableDisableFormatTools() override { UpdateFormatTools(); }
    // INameDialogs
    bool InputName(const QString& caption, const QString& prompt, QString& text, bool& kind) override;
    TOverwriteChoice AskOverwrite(const QString& name, bool several) override;
    // INoteListView
    void AddListItem(const QString& text, bool select) override;
    void RenameListItem(const QString& oldText, const QString& newText) override;
    void RemoveListItem(const QString& text) override;
    void ClearNoteList() override;
    // ITreeRebuild
    void PopulateAndExpand() override { populateandexpand(); }
    // INoteOperationsView
    void RemoveSelectedFolderNode() override;
    void OpenFolderInFileManager(const QString& folder) override;
    // ITrashView
    QStringList ChooseFilesToShred() override;
    void SetBusy(bool busy) override;
    void ShowStatus(const QString& text) override;
    // IExternalFilesView
    bool GetPassword() override { return FLogic->EnterPassword(); }
    QStringList ChooseFilesToImport() override;
    void RefreshList() override;
    void ShellOpen(const QString& file) override;
    bool ShowTempFiles(const QStringList& names, QList<bool>& checked) override;
    // IProtectedFoldersView
    bool AskFolderPassword(bool hasPassword, TFolderPasswordChoice& choice, QString& entered) override;

    // --- backup, restore, import, export, folder search, preferences, Programs menu ---
    // The file dialogs are virtual so that tests can answer them.
    // IProgressView (the progress dialog of a backup or restore)
    void BeginProgress(const QString& caption, int maximum) override;
    bool StepProgress(int position) override;
    void EndProgress() override;
    // IBackupView
    QString AskBackupFile(const QString& proposal) override;
    QString AskRestoreFile() override;
    void SaveAll() override;
    bool CloseWindowsForRestore() override;
    // IImportExportView
    QStringList AskImportFiles(const QString& startFolder) override;
    QString AskExportFile(const QString& proposal) override;
    QString AskExportFolder(const QString& startFolder) override;
    int AskExportFormat(int last) override;
    TImportOverwrite AskImportOverwrite(const QString& text) override;
    TOverwriteChoice AskExportOverwrite(const QString& title, bool several) override;
    QString HtmlToText(const QString& html) override;
    void RefreshNoteList() override;
    // The folder search window while it exists, else null.
    TFolderSearchWindow* SearchWindow() const { return FSearchWindow; }
    // Runs one of these commands; false for any other command.
    bool RunFileToolCommand(TCommand command);
    // Starts program item index of the Programs menu.
    void ExecuteTool(int index);
    // --- end of backup, restore, import, export, folder search, preferences, Programs menu ---

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateMenus();
    void CreateToolBar();
    void CreatePanels();
    QAction* AddItem(QMenu* menu, TCommand command);
    // An item of another menu or bar that follows command's enabled state and triggers it.
    QAction* Mirror(TCommand command, QObject* owner);
    void RunCommand(TCommand command);
    void LayoutPanel4();
    void LayoutTabSpacer();
    void AddFolderNodes(QTreeWidgetItem* parent, const std::vector<TFolderNode>& nodes);
    TNoteWindow* ChildById(int id) const;
    TNoteWindow* AddChildWindow();

    // Runs a command of FolderCommands() while its rule holds; false for any other command.
    bool RunFolderCommand(TCommand command);
    // The folder at pos that notes dragged from source may be dropped on.
    bool DropTarget(const QObject* source, const QPoint& pos, TActualFolder& target);
    TNoteOperations NoteOperations();
    TTrashCommands TrashCommands();
    TExternalFiles ExternalFiles();
    TProtectedFolders ProtectedFolders();
    // The note window showing file, or null.
    TNoteWindow* NoteChild(const QString& file) const;
    // Backup, restore, import, export, folder search, preferences, Programs menu.
    void CreateFileToolCommands();
    void SearchInFolderDocuments();
    void ExportNotes();
    void ConfigureTools();
    std::unique_ptr<TFProgress> FProgress;
    QPointer<TFolderSearchWindow> FSearchWindow;
    // The list's selected texts in list order; the text of its current item.
    QStringList SelectedListTexts() const;
    QString CurrentListText() const;

    TMessageBoxPrompter FPrompter;    // installed while the window exists
    TInstalledPrompter FAsk;          // what the logic and dialogs ask through
    std::unique_ptr<TMainFormLogic> FLogic;
    std::map<TCommand, QAction*> FActions;
    std::map<TCommand, QAction*> FListItems;  // the note list menu's items

    QToolBar* FToolBar = nullptr;
    QComboBox* CTFontName = nullptr;
    QComboBox* CTFontSize = nullptr;
    std::map<QString, QAction*> FFormatTools;  // by object name (CTBold, ...)
    QWidget* Panel1 = nullptr;
    QSplitter* FMainSplitter = nullptr;
    QSplitter* FLeftSplitter = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QWidget* Panel4 = nullptr;
    QCheckBox* opnewwi = nullptr;
    QListWidget* documents = nullptr;
    QWidget* tabpanel = nullptr;
    QWidget* TabSpacer = nullptr;
    QTabBar* tabset1 = nullptr;
    QMenu* FTreeMenu = nullptr;
    QMenu* FExternalMenu = nullptr;
    QMenu* FListMenu = nullptr;
    TTreeMenu FTreeMenuKind = TTreeMenu::Normal;
    QMdiArea* FMdi = nullptr;
    QMenu* FProgramsMenu = nullptr;
    std::vector<QAction*> FProgramItems;
    QTimer cc;       // clears the clipboard after a copy
    QTimer alarmas;  // task alarms, every 30 s

    // Rich-text, format, print and search commands.
    void FormatToolClicked(int command);
    void FontSizeChosen(const QString& text);
    TNoteWindow* FormatTarget() const;
    TCommandSwitch FRichText{*this};
    QMenu* FZoomMenu = nullptr;
    QMenu* FLinesMenu = nullptr;
    QMenu* FTableMenu = nullptr;

    TStringHolder helpH;
    TStringHolder tholder;  // paths of the Programs menu entries
    TStringHolder alholder; // alarms already shown
    TPanel4Height FPanel4;
    bool FShown = false;
    // The open dialog of both imports, starting where the last import took its files.
    QStringList AskFilesToImport(const QString& title, const QString& startFolder, const QString& filter);
    QString FImportFolder;  // where the import dialog opens: the folder of the files last imported
    // The last node a drag was over and whether notes may be dropped on it.
    const QTreeWidgetItem* FDragNode = nullptr;
    bool FDragAccepts = false;
};

// The one main window while it exists (the organizer reaches it through this).
extern TMainWindow* MainForm;

}  // namespace notebook
