#pragma once
// The main window's behaviour without its widgets: start-up, first showing,
// shutdown, the notebook commands, reading and writing the settings, and the
// rules that enable menu items and size the panels. TMainForm implements
// IMainView and forwards its events here; tests drive this class with a fake view.

#include <QString>
#include <QUrl>

#include <vector>

#include "notebook/logic/Settings.h"

namespace notebook {

class IOrganizer;

// The parts of the main window the logic needs.
class IMainView {
public:
    virtual ~IMainView() = default;
    virtual TMainWindowLayout CurrentLayout() const = 0;
    virtual void ApplyLayout(const TMainWindowLayout& layout) = 0;
    virtual std::vector<TProgramEntry> ProgramEntries() const = 0;
    virtual void SetProgramEntries(const std::vector<TProgramEntry>& entries) = 0;
    virtual void SetExtraButtonsVisible(bool visible) = 0;
    // The first-start dialog; the folder with a trailing "/", or empty.
    virtual QString SelectNotebookFolder() = 0;
    // The platform's folder browser; empty when cancelled.
    virtual QString BrowseForFolder(const QString& caption, const QString& start) = 0;
    virtual void PopulateTreeView() = 0;
    virtual void SelectFirstTreeNode() = 0;
    virtual void UpdateFormatTools() = 0;
    virtual void FillFontNames() = 0;
    virtual void FocusTree() = 0;
    virtual void OpenHelpWindow() = 0;
    virtual void MaximizeActiveChild() = 0;
    // Offers the decrypted temporary copies for shredding; true when the user cancelled.
    virtual bool OfferTempFilesForShredding() = 0;
    // Closes the search window when one is open.
    virtual void CloseSearchWindow() = 0;
    // Closes every note and help window (changed notes save themselves).
    virtual void CloseAllChilds() = 0;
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
};

struct TFileMenuEnabling {
    bool CloseAll = false;
    bool ExportNotes = false;
    bool ReloadNote = false;
    bool Save = false;
    bool DuplicateNote = false;
    bool ImportExternal = false;
    bool Print = false;
    QString PrintCaption;
};

struct TSecurityMenuEnabling {
    bool ClearPasswords = false;
    bool ChangeFolderPassword = false;
};

TFileMenuEnabling FileMenuEnabling(const TMenuState& s);
TSecurityMenuEnabling SecurityMenuEnabling(const TMenuState& s);
// The product page "Vellumkeep Website..." opens; empty unless it is an http or https link.
QUrl ProductWebsite();
// Height of the note-list panel after the main window was resized.
int ClampPanel4Height(int panel4Height, int leftPanelHeight);
// Width of the spacer in front of the tabs, so they begin at the window area.
inline int TabSpacerWidth(int leftPanelWidth, int splitterWidth) { return leftPanelWidth + splitterWidth; }
// The tab strip shows only while there is more than one window to switch between.
inline bool TabPanelVisible(int childCount) { return childCount > 1; }

class TMainFormLogic {
public:
    TMainFormLogic(IMainView& view, IOrganizer& organizer, QString settingsFile, QString documentsFolder,
                   TSettingsEnvironment env);

    // Window creation: tables, settings, notebook folder, tree, background tasks.
    void FormCreate();
    // First showing: focus the tree; after a first start, the help window.
    void FormShow();
    // Shutdown; false when the user refused (the program keeps running).
    bool FormClose();
    // Reads (true) or writes (false) the main settings file.
    void ReadWriteIni(bool read);

    // "New Notebook..." and "Open Notebook...".
    void NewNotebook();
    void OpenNotebook();

    const QString& SettingsFile() const { return FSettingsFile; }

private:
    void RebuildTree();

    IMainView& FView;
    IOrganizer& FOrganizer;
    QString FSettingsFile;
    QString FDocuments;
    TSettingsEnvironment FEnv;
};

}  // namespace notebook
