/*
 * Turns a request for a note into a window showing it, and keeps the tab strip and list selection
 * in step with the windows. OpenDocument resolves the request, takes a snapshot of the child
 * windows, lets DecideOpen choose, and then raises a window, creates one through OpenWindow or
 * reloads the active one. FTabWindows maps tab positions to window ids and is only as fresh as the
 * last RebuildTabs, so that must run after windows come or go and before tabs are looked up.
 */
#include "notebook/logic/NoteOpening.h"

#include <QFileInfo>

#include "notebook/logic/NoteTree.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"

namespace notebook {

TNoteRequest ResolveNoteRequest(const QString& note, const QString& noteFolder, const QString& location) {
    TNoteRequest r;
    // An empty folder has to be ruled out first, because contains is true for an empty string and
    // every title would then pass as a file name.
    if (!noteFolder.isEmpty() && note.contains(noteFolder)) {
        r.FileName = note;
        r.Title = NoteTitle(note);
    } else {
        r.FileName = NoteFileName(location, note);
        r.Title = note;
    }
    return r;
}

// The order of the tests is the rule: a file already shown is brought to the front even when
// newWindow is set, and newWindow counts only after no window matched.
TOpenAction DecideOpen(bool fileExists, const TOpenWindows& windows, bool newWindow, const QString& fileName,
                       int& found) {
    found = -1;
    if (!fileExists) return TOpenAction::Nothing;
    if (windows.NoteFiles.empty()) return TOpenAction::NewWindow;
    // Searching from the end lets the newest window win: for "a" among "a", "b", "a", found
    // becomes 2. Names are compared exactly as strings.
    for (int i = static_cast<int>(windows.NoteFiles.size()) - 1; i >= 0; --i) {
        if (windows.NoteFiles[static_cast<std::size_t>(i)] == fileName) {
            found = i;
            return TOpenAction::BringToFront;
        }
    }
    if (!windows.ActiveIsNote || newWindow) return TOpenAction::NewWindow;
    return TOpenAction::ReuseActive;
}

bool NotePasswordFor(int folderKind, const QString& fileName, const QString& folderPassword, QString& password) {
    if (folderKind != kindTrash) {
        password = folderPassword;
        return true;
    }
    // The test below is whether password is empty, so the caller's old value must go first or it
    // would pass as a match.
    password.clear();
    FindSessionPassword(fileName, password, true, false);
    return !password.isEmpty();
}

// "Work/Plan" stays as it is, while "Plan" becomes "Trash/Plan".
QString NoteCaption(const QString& title) {
    return title.contains(u'/') ? title : QStringLiteral("Trash/") + title;
}

QStringList TabTexts(const std::vector<TChildTab>& children) {
    QStringList out;
    for (const TChildTab& c : children)
        if (c.Tag != kTagClosing) out << c.Caption;
    return out;
}

// With two windows and minusOne set, one remains and the strip hides; with three, two remain and
// it shows.
bool TabsVisible(int childCount, bool minusOne) { return childCount - (minusOne ? 1 : 0) > 1; }

// Nothing is asked when the save succeeds; otherwise the reason is shown before the question.
bool NoteWindowMayClose(const std::function<bool(QString& error)>& save, IPrompter& prompter) {
    QString error;
    if (save(error)) return true;
    prompter.Warn(error);
    return prompter.Confirm(QString::fromLatin1(kCloseUnsavedQuestion));
}

// --- TNoteOpener ---------------------------------------------------------------

namespace {
// The pointer leads into the vector passed in, so that vector must outlive it and stay unchanged.
const TChildInfo* Find(const std::vector<TChildInfo>& children, int id) {
    for (const TChildInfo& c : children)
        if (c.Id == id) return &c;
    return nullptr;
}
}  // namespace

// Only a Trash note can fail here. The user has been told by then, so callers just stop.
bool TNoteOpener::PasswordFor(const QString& fileName, QString& password) {
    if (NotePasswordFor(FFolder.Kind, fileName, FFolder.FolderPassword, password)) return true;
    FPrompter.Warn(QString::fromLatin1(kUnknownNotePassword));
    FView.FocusList();
    return false;
}

void TNoteOpener::Activated(int id) {
    // Calling an empty std::function throws, and none is set until SetOnActivated runs.
    if (FOnActivated) FOnActivated(id);
}

void TNoteOpener::OpenDocument(const QString& note, bool newWindow, const TFindRequest& find) {
    const TNoteRequest req = ResolveNoteRequest(note, FPrefs.NoteFolder, FFolder.Location);
    const std::vector<TChildInfo> children = FView.ChildWindows();
    TOpenWindows windows;
    std::vector<int> noteIds;
    // Both lists grow together, so an index into NoteFiles also fits noteIds. With note 4, help 5
    // and note 7, found = 1 means window 7.
    for (const TChildInfo& c : children) {
        if (c.Tag != kTagNote) continue;
        noteIds.push_back(c.Id);
        windows.NoteFiles.push_back(c.FileName);
    }
    const TChildInfo* active = Find(children, FView.ActiveChildId());
    // ReuseActive is chosen only when this is true, so active is not null in that case below.
    windows.ActiveIsNote = active && active->Tag == kTagNote;
    int found = -1;
    switch (DecideOpen(QFileInfo::exists(req.FileName), windows, newWindow, req.FileName, found)) {
        case TOpenAction::Nothing: return;
        case TOpenAction::BringToFront: {
            const int id = noteIds[static_cast<std::size_t>(found)];
            FView.BringToFront(id);
            FView.HandFind(id, find);
            Activated(id);
            return;
        }
        case TOpenAction::NewWindow: {
            // A negative id means the password was unknown and no window was made. OpenWindow has
            // already called Activated otherwise.
            const int id = OpenWindow(req.FileName, FFolder.userpath + req.Title, true);
            if (id >= 0) FView.HandFind(id, find);
            return;
        }
        case TOpenAction::ReuseActive: {
            const int id = active->Id;
            QString password;
            // Asked before the save and the load, so an unknown password leaves the window with
            // its own note and changes.
            if (!PasswordFor(req.FileName, password)) return;
            if (active->Changed) {
                // The window's own note must be safe before it shows another one.
                QString error;
                if (!FView.SaveChild(id, error)) {
                    FPrompter.Warn(error + u"\r\n"_qs + QString::fromLatin1(kNoteKeptInWindow));
                    return;
                }
            }
            const QString title = FFolder.userpath + req.Title;
            const int tab = TabOfWindow(id);
            if (tab >= 0) FView.SetTabText(tab, title);
            FView.LoadNote(id, req.FileName, title, password);
            // The count comes from the snapshot and includes help and closing windows; a lone
            // window is restored maximised.
            FView.RestoreMinimized(id, children.size() == 1);
            FView.HandFind(id, find);
            Activated(id);
            return;
        }
    }
}

int TNoteOpener::OpenWindow(const QString& fileName, const QString& title, bool isText) {
    QString password;
    if (!PasswordFor(fileName, password)) return -1;
    // The first window fills the area; later ones open beside it.
    const int id = FView.CreateNoteWindow(fileName, title, password, isText, FView.ChildWindows().empty());
    // The new window has no tab until this runs. ChildWindows lists in creation order, so its tab
    // is the last one.
    RebuildTabs(false);
    FView.SelectTab(static_cast<int>(FTabWindows.size()) - 1);
    Activated(id);
    return id;
}

bool TNoteOpener::OpenNoteWindow(const QString& fileName, const QString& title, bool isText) {
    return OpenWindow(fileName, title, isText) >= 0;
}

void TNoteOpener::OpenHelpWindow() {
    // At most one help window is opened this way; a second request raises the first.
    for (const TChildInfo& c : FView.ChildWindows()) {
        if (c.Tag == kTagHelp) {
            FView.BringToFront(c.Id);
            return;
        }
    }
    FView.CreateHelpWindow();
    RebuildTabs(false);
    FView.SelectTab(static_cast<int>(FTabWindows.size()) - 1);
}

int TNoteOpener::DocuChild(const QString& fileName) const {
    // Takes the first match in creation order, whereas DecideOpen takes the last.
    for (const TChildInfo& c : FView.ChildWindows())
        if (c.Tag == kTagNote && c.FileName == fileName) return c.Id;
    return -1;
}

void TNoteOpener::RebuildTabs(bool minusOne) {
    const std::vector<TChildInfo> children = FView.ChildWindows();
    std::vector<TChildTab> tabs;
    FTabWindows.clear();
    for (const TChildInfo& c : children) {
        tabs.push_back({c.Caption, c.Tag});
        // The same tag test as in TabTexts; if the two differed, tab positions would lead to the
        // wrong windows.
        if (c.Tag != kTagClosing) FTabWindows.push_back(c.Id);
    }
    // The count includes closing windows although they get no tab; minusOne takes one of them off.
    FView.ShowTabs(TabTexts(tabs), TabsVisible(static_cast<int>(children.size()), minusOne));
}

int TNoteOpener::TabOfWindow(int id) const {
    for (std::size_t i = 0; i < FTabWindows.size(); ++i)
        if (FTabWindows[i] == id) return static_cast<int>(i);
    return -1;
}

void TNoteOpener::TabClicked(int index) {
    // Guards against -1 and against a position beyond the present tabs.
    if (index < 0 || index >= static_cast<int>(FTabWindows.size())) return;
    FView.BringToFront(FTabWindows[static_cast<std::size_t>(index)]);
}

void TNoteOpener::FollowActiveWindow(int id) {
    const std::vector<TChildInfo> children = FView.ChildWindows();
    const TChildInfo* child = Find(children, id);
    // An unknown id leaves both the list selection and the tab as they are.
    if (!child) return;
    SelectListItemOf(child->Tag == kTagHelp, child->Caption);
    const int tab = TabOfWindow(id);
    if (tab >= 0) FView.SelectTab(tab);
}

void TNoteOpener::SelectListItemOf(bool isHelp, const QString& caption) {
    if (isHelp) {
        FView.SelectOnlyListItem(-1);
        return;
    }
    const QStringList items = FView.ListItems();
    for (int i = 0; i < items.size(); ++i) {
        // Captions carry the folder path, so with userpath "Work/" the item "Plan" matches
        // "Work/Plan". A note from another folder matches nothing, and the selection is cleared
        // below.
        if (FFolder.userpath + items[i] == caption) {
            FView.SelectOnlyListItem(i);
            return;
        }
    }
    FView.SelectOnlyListItem(-1);
}

}  // namespace notebook
