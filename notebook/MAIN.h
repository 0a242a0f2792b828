#pragma once
// The main window: an MDI frame holding the notebook tree, the note list, the tab
// strip over the note windows, the menus and tool bars. It owns its widgets and a
// TMainFormLogic that decides what start-up, commands and shutdown do; this class
// only wires widgets to that logic and answers its IMainView questions.
//
// Commands whose behaviour comes with later modules exist here and stay disabled.

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

#include "notebook/logic/MainLogic.h"
#include "notebook/MessageBoxPrompter.h"
#include "notebook/logic/Stringhl.h"
#include "notebook/logic/global.h"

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
class QListWidgetItem;

namespace notebook {

class TMDIChild;
struct TFolderNode;

// Titles of the main window's file dialogs.
inline constexpr const char* kSaveNoteAsHtmlTitle = "Save Note as HTML file";
inline constexpr const char* kImportExternalTitle = "Select External Files to import";
inline constexpr const char* kImportNotesTitle = "Select Files to import";
inline constexpr const char* kPictureTitle = "Select JPEG or PNG picture";
inline constexpr const char* kBackupTitle = "Backup Notebook";
inline constexpr const char* kRestoreTitle = "Restore Notebook";
inline constexpr const char* kShredTitle = "Shred Files Securely";

// Kind of an MDI child, kept as the "kind" property of its sub-window.
inline constexpr int kChildNote = 1;
inline constexpr int kChildHelp = 2;

class TMainForm : public QMainWindow, public IMainView {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Runs the window's creation steps (settings, notebook folder, tree). Separate
    // from the constructor so the caller decides when dialogs may appear.
    void FormCreate();

    TMainFormLogic& Logic() { return *FLogic; }
    // Reads (true) or writes (false) the main settings file.
    void ReadWriteIni(bool read) { FLogic->ReadWriteIni(read); }
    // Alarms already shown, kept for the organizer's task-alarm timer.
    TStringHolder& AlarmsShown() { return alholder; }
    QAction* Action(const QString& caption) const;
    QMdiArea* MdiArea() const { return FMdi; }
    // Puts text on the clipboard; with a clearing delay in the settings, the
    // clipboard is emptied that many seconds after the last copy.
    void copyToClip(const QString& text);
    // The clearing timer's tick: empties the clipboard, whatever it holds.
    void ccTimer();
    const QTimer& ClipboardTimer() const { return cc; }

    // IMainView
    TMainWindowLayout CurrentLayout() const override;
    void ApplyLayout(const TMainWindowLayout& layout) override;
    std::vector<TProgramEntry> ProgramEntries() const override;
    void SetProgramEntries(const std::vector<TProgramEntry>& entries) override;
    void SetExtraButtonsVisible(bool visible) override;
    QString SelectNotebookFolder() override;
    QString BrowseForFolder(const QString& caption, const QString& start) override;
    void PopulateTreeView() override;
    void SelectFirstTreeNode() override;
    void UpdateFormatTools() override;
    void FillFontNames() override;
    void FocusTree() override;
    void OpenHelpWindow() override;
    void MaximizeActiveChild() override;
    bool OfferTempFilesForShredding() override;
    void CloseSearchWindow() override;
    void CloseAllChilds() override;

    // The tree and the note list.
    // Adds the note folders of Folder below Node; false when Folder does not exist.
    bool FileLook(const QString& Folder, QTreeWidgetItem* Node);
    // Notebook folder + encoded names of Node's ancestors below the root (each
    // followed by "/") + Tail.
    QString getNodePath(QTreeWidgetItem* Node, const QString& Tail) const;
    // Display names from the first level below the root down to Node, each followed by "\".
    QString getUserFolder(QTreeWidgetItem* Node) const;
    void ProcessTreeViewChange(QTreeWidgetItem* Node, bool UpdateDocuments);
    // The folder of the node at a point of the tree, ActualFolder left unchanged.
    bool getNodeInfo(int X, int Y, TActualFolder& Folder);
    void populateandexpand();
    int GetDocuments(const QString& Folder);
    int GetExternal(const QString& Folder);
    QTreeWidget* Tree() const { return TreeView1; }
    QListWidget* NoteList() const { return documents; }
    QTabBar* Tabs() const { return tabset1; }
    QWidget* TabPanel() const { return tabpanel; }
    QCheckBox* NewWindowBox() const { return opnewwi; }

    // Opening notes and the tab strip.
    void openDocument(const QString& Note, bool NewWindow, const QString& FindText = QString(),
                      bool MatchCase = false, bool WholeWord = false);
    bool OpenNoteWindow(const QString& FileName, const QString& Title, bool IsText);
    TMDIChild* getDocuChild(const QString& FileName) const;
    // The tag of the active MDI child, -1 when none is open.
    int ActiveKind() const;
    TMDIChild* ActiveChild() const;
    // Note and help windows in creation order.
    std::vector<TMDIChild*> Children() const;
    void SetTabs(bool Minus);
    void changeDocusel(bool IsHelp, const QString& Title);
    // A click on the list (what the mouse release does, with the keys given).
    void DocumentsClick(bool shiftDown, bool altDown);
    void DocumentsKeyUp();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateMenus();
    void CreateToolBar();
    void CreatePanels();
    // A menu command; `available` says whether its behaviour exists (else it
    // stays disabled, whatever the enabling rules say).
    QAction* AddItem(QMenu* menu, const QString& caption, const QKeySequence& shortcut = {},
                     bool available = false);
    // Enables a command by its rule, if the command is available at all.
    void SetRuleEnabled(const QString& caption, bool rule);
    void FileMenuPopup();
    void ConnectPasswordCommands();
    void SecurityMenuPopup();
    void LayoutPanel4();
    void LayoutTabSpacer();
    void UpdateTabPanel();
    void WebsiteClick();
    void AboutClick();
    void OpenNotebookParentFolder();
    void AddFolderNodes(QTreeWidgetItem* parent, const std::vector<TFolderNode>& nodes);
    void SetCommand(const QString& caption, bool enabled);
    void TreeDoubleClick();
    void TreePopup(const QPoint& pos);
    void DocumentsPopup(const QPoint& pos);
    void ChildActivated(TMDIChild* child);
    void TabClicked();
    void SaveActive();
    void ReloadActive();
    void SetActiveSelection(TMDIChild* child);

    TMessageBoxPrompter FPrompter;
    std::unique_ptr<TMainFormLogic> FLogic;
    std::map<QString, QAction*> FActions;  // by caption without "&"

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
    std::map<QString, QAction*> FListItems;  // the list menu's own items, by caption
    QMdiArea* FMdi = nullptr;
    QMenu* FProgramsMenu = nullptr;
    std::vector<QAction*> FProgramItems;
    QTimer cc;       // clears the clipboard after a copy
    QTimer alarmas;  // task alarms, every 30 s

    TStringHolder helpH;
    TStringHolder tholder;  // paths of the Programs menu entries
    TStringHolder alholder; // alarms already shown
    int FPendingP4H = -1;   // stored note-list height not applied yet
    bool FPendingMax = false;
    bool FShown = false;
};

// The one main window while it exists (the organizer reaches it through this).
extern TMainForm* MainForm;

}  // namespace notebook
