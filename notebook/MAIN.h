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

#include "notebook/MainLogic.h"
#include "notebook/Prompter.h"
#include "notebook/Stringhl.h"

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

namespace notebook {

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

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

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
