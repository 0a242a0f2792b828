#pragma once
// How a click on a note (or a search hit) reaches a note window, without
// widgets: which file and title a request names, whether an open window shows
// it already, whether the active note window is reused or a new one is made,
// which password a note needs, and what the tab strip shows. TNoteOpener runs
// these decisions against an INoteWindowsView; windows are known by an id the
// view gives them, never by their caption (two windows may share a caption).

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "notebook/logic/ProgramState.h"

namespace notebook {

class IPrompter;

// Kinds of the main window's child windows (their tags).
inline constexpr int kTagNote = 1;
inline constexpr int kTagHelp = 2;
inline constexpr int kTagClosing = 99;  // being closed: no longer counts for the tab strip

// The file and title a request names. A request holding the notebook folder's
// path is a file name; anything else is a title in the folder at location.
struct TNoteRequest {
    QString FileName;
    QString Title;
};
TNoteRequest ResolveNoteRequest(const QString& note, const QString& noteFolder, const QString& location);

enum class TOpenAction {
    Nothing,       // the file does not exist
    BringToFront,  // a note window shows the file already
    NewWindow,
    ReuseActive,   // load into the active note window, saving it first when changed
};

// The open windows as the decision needs them.
struct TOpenWindows {
    std::vector<QString> NoteFiles;  // docfname of each note window (creation order)
    bool ActiveIsNote = false;
};

// The window index for BringToFront (the last match) is put into found.
TOpenAction DecideOpen(bool fileExists, const TOpenWindows& windows, bool newWindow, const QString& fileName,
                       int& found);

// The password to open fileName with for a folder of the given kind: the
// folder's own, or for a note in the Trash an entered password (or the
// built-in pass phrase) that opens it. False when a Trash note fits none.
bool NotePasswordFor(int folderKind, const QString& fileName, const QString& folderPassword, QString& password);

inline constexpr const char* kUnknownNotePassword = "The password for the selected Note is unknown!";
inline constexpr const char* kCloseUnsavedQuestion =
    "The Note could not be saved. Close it anyway and lose the changes?";
inline constexpr const char* kNoteKeptInWindow =
    "The selected Note was not opened in this window, so that its changes are not lost.";

// A note window's caption: the folder path + title; a title without a folder
// path belongs to the Trash.
QString NoteCaption(const QString& title);

// Tab texts: the captions of the windows still open (tag other than 99), in
// window order; the panel shows while more than one window remains.
struct TChildTab {
    QString Caption;
    int Tag = kTagNote;
};
QStringList TabTexts(const std::vector<TChildTab>& children);
bool TabsVisible(int childCount, bool minusOne);

// Whether a changed note window may close: it is saved first (save answers false
// with the reason when it could not be), and when that fails the user is told
// and decides whether the changes may be lost.
bool NoteWindowMayClose(const std::function<bool(QString& error)>& save, IPrompter& prompter);

// A child window as the logic sees it.
struct TChildInfo {
    int Id = -1;
    int Tag = kTagNote;
    QString Caption;
    QString FileName;  // docfname
    QString Password;
    bool Changed = false;
    bool IsText = true;      // the editor is shown (false: a spreadsheet)
    bool LoadFailed = false; // its note could not be loaded; it is never saved
};

// A text to find in a note once it is shown.
struct TFindRequest {
    QString Text;
    bool MatchCase = false;
    bool WholeWord = false;
};

// The note list's current item.
struct TListState {
    int CurrentRow = -1;         // -1: none
    bool CurrentSelected = false;
    QString CurrentText;
    int SelectedCount = 0;
};

// What the note-opening logic asks of the main window's child windows, the tab
// strip and the note list.
class INoteWindowsView {
public:
    virtual ~INoteWindowsView() = default;
    // Note and help windows in creation order, closing ones included.
    virtual std::vector<TChildInfo> ChildWindows() const = 0;
    // The active child's id, -1 when none is open.
    virtual int ActiveChildId() const = 0;
    // A new note window for file, shown (maximised when asked) and active, with
    // the focus in its editor; returns its id.
    virtual int CreateNoteWindow(const QString& file, const QString& caption, const QString& password, bool isText,
                                 bool maximized) = 0;
    // The read-only help window, maximised and active; returns its id.
    virtual int CreateHelpWindow() = 0;
    // Restores a minimised window, activates it and brings it to the front.
    virtual void BringToFront(int id) = 0;
    // Loads file into an existing window under password; false when it failed (the
    // window told the user).
    virtual bool LoadNote(int id, const QString& file, const QString& title, const QString& password) = 0;
    // Restores a minimised window, maximised when asked, else to its normal size.
    virtual void RestoreMinimized(int id, bool maximized) = 0;
    // Writes the window's note without telling the user; false with the reason.
    virtual bool SaveChild(int id, QString& error) = 0;
    // Forgets the window's unsaved changes (it will close without saving).
    virtual void DiscardChanges(int id) = 0;
    // "Reload Note..." on the window (it asks the user itself).
    virtual void ReloadChild(int id) = 0;
    virtual void HandFind(int id, const TFindRequest& find) = 0;
    virtual void ShowTabs(const QStringList& texts, bool visible) = 0;
    virtual void SelectTab(int index) = 0;
    virtual int CurrentTab() const = 0;  // -1: none
    virtual void SetTabText(int index, const QString& text) = 0;
    virtual QStringList ListItems() const = 0;
    virtual TListState ListState() const = 0;
    // Selects the list item at index alone; -1 clears the selection.
    virtual void SelectOnlyListItem(int index) = 0;
    virtual void FocusList() = 0;
};

// Opening notes, the help window and the tab strip. prefs and folder are the
// notebook's settings and open tree item (AppPrefs and ActualFolder in the program).
class TNoteOpener {
public:
    TNoteOpener(INoteWindowsView& view, IPrompter& prompter, const TPreferences& prefs, const TActualFolder& folder)
        : FView(view), FPrompter(prompter), FPrefs(prefs), FFolder(folder) {}

    // openDocument: note is a title in the open folder or a full file name.
    void OpenDocument(const QString& note, bool newWindow, const TFindRequest& find = {});
    // OpenNoteWindow: false when the password of a Trash note is unknown.
    bool OpenNoteWindow(const QString& fileName, const QString& title, bool isText);
    // The existing help window comes to the front, else a new one opens.
    void OpenHelpWindow();
    // getDocuChild: the note window showing fileName, -1 when none.
    int DocuChild(const QString& fileName) const;
    // SetTabs: minusOne leaves out a window that is closing when deciding whether
    // the tab strip shows.
    void RebuildTabs(bool minusOne);
    // The tab of a window, -1 when it has none.
    int TabOfWindow(int id) const;
    // A click on a tab brings its window to the front.
    void TabClicked(int index);
    // The list item and the tab follow the window that became active.
    void FollowActiveWindow(int id);
    // changeDocusel: selects the list item of the note captioned caption.
    void SelectListItemOf(bool isHelp, const QString& caption);

    // Runs after a window was brought to the front or reused for another note (the
    // main window updates its tools and commands there).
    void SetOnActivated(std::function<void(int id)> onActivated) { FOnActivated = std::move(onActivated); }

private:
    // A new note window; its id, or -1 when the password of a Trash note is unknown.
    int OpenWindow(const QString& fileName, const QString& title, bool isText);
    void Activated(int id);
    bool PasswordFor(const QString& fileName, QString& password);

    INoteWindowsView& FView;
    IPrompter& FPrompter;
    const TPreferences& FPrefs;
    const TActualFolder& FFolder;
    std::vector<int> FTabWindows;  // the window of each tab
    std::function<void(int)> FOnActivated;
};

}  // namespace notebook
