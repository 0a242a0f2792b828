// The main window's note windows and the tab strip over them.

#include "notebook/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabBar>

#include "notebook/NoteWindow.h"
#include "notebook/AboutDialog.h"
#include "platform/gui/SpreadGrid.h"
#include "platform/gui/WPRichText.h"

namespace notebook {

// --- the note windows and the tab strip --------------------------------------------

std::vector<TNoteWindow*> TMainWindow::Children() const {
    // A snapshot in creation order. Callers may close windows while walking it, since the vector
    // doesn't shrink with the MDI area's own list. Sub-windows of another class are left out.
    std::vector<TNoteWindow*> out;
    for (QMdiSubWindow* w : FMdi->subWindowList(QMdiArea::CreationOrder))
        if (auto* c = qobject_cast<TNoteWindow*>(w)) out.push_back(c);
    return out;
}

// currentSubWindow still names the window when the application itself is not active, where
// activeSubWindow would give null.
TNoteWindow* TMainWindow::ActiveChild() const { return qobject_cast<TNoteWindow*>(FMdi->currentSubWindow()); }

// -1 stands for "no note window".
int TMainWindow::ActiveKind() const {
    const TNoteWindow* c = ActiveChild();
    return c ? c->Tag() : -1;
}

// The logic refers to windows by id, not by pointer. An id whose window has closed gives null
// here, and the methods below treat that as an ordinary case.
TNoteWindow* TMainWindow::ChildById(int id) const {
    for (TNoteWindow* c : Children())
        if (c->Id() == id) return c;
    return nullptr;
}

// The logic decides which window shows the file and answers with an id; this turns the id back
// into the window.
TNoteWindow* TMainWindow::getDocuChild(const QString& FileName) const {
    return ChildById(FLogic->Notes().DocuChild(FileName));
}

// Copies each window's state into plain values, so the logic can judge names, changes and load
// failures without touching widgets. The values are those of the moment of the call and don't
// follow later edits.
std::vector<TChildInfo> TMainWindow::ChildWindows() const {
    std::vector<TChildInfo> out;
    for (const TNoteWindow* c : Children())
        out.push_back({c->Id(), c->Tag(), c->windowTitle(), c->docfname, c->password, c->changed, c->IsText(),
                       c->LoadFailed()});
    return out;
}

int TMainWindow::ActiveChildId() const {
    const TNoteWindow* c = ActiveChild();
    return c ? c->Id() : -1;
}

// The setup shared by note and help windows. The child is itself a sub-window, so the MDI area
// takes it in as it is and becomes its parent. It isn't loaded or shown yet: the caller runs init
// and then shows it.
TNoteWindow* TMainWindow::AddChildWindow() {
    auto* child = new TNoteWindow;
    FMdi->addSubWindow(child);
    // Closing a window changes the set of tabs, so the strip is brought up to date from here,
    // whoever closed it.
    connect(child, &TNoteWindow::Closing, this, [this] { SetTabs(true); });
    // The format tools and the Edit menu follow the active editor.
    connect(child, &TNoteWindow::SelectionFormatChanged, this, [this, child] { FollowEditorFormat(child); });
    // A window in the background may report changes too; only the one the format tools act on may
    // alter the Edit menu.
    connect(child, &TNoteWindow::EditStateChanged, this, [this, child] {
        if (child == FormatTarget()) EditMenuPopup();
    });
    // Once the size has been applied, its text in the box is no longer left marked.
    connect(child, &TNoteWindow::SizeBoxSelectionDone, this, [this] {
        if (QLineEdit* edit = CTFontSize->lineEdit()) edit->deselect();
    });
    child->setWindowIcon(ProgramIcon());
    return child;
}

// Returns the id by which the logic addresses the new window from then on. The wait cursor set
// here is taken back before the return, so the two calls must stay paired if an early exit is
// added.
int TMainWindow::CreateNoteWindow(const QString& file, const QString& caption, const QString& password, bool isText,
                                bool maximized) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TNoteWindow* child = AddChildWindow();
    // "Save" and "Reload Note..." follow the active note's changes, so their keys work
    // without the File menu being opened first.
    connect(child, &TNoteWindow::ChangedStateChanged, this, [this] { FLogic->FileMenuPopup(); });
    // init comes before the window is shown, so it first appears with its content. It also decides
    // between text and grid, which the focus step below relies on.
    child->init(file, caption, password, kTagNote, isText);
    if (maximized) child->showMaximized(); else child->show();
    FMdi->setActiveSubWindow(child);
    // The focus must move into the new window too: when the main window is activated
    // again, the sub-window holding the focus becomes the active one.
    if (child->IsText()) child->editorRTF->setFocus(); else child->Grid->setFocus();
    QApplication::restoreOverrideCursor();
    return child->Id();
}

int TMainWindow::CreateHelpWindow() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TNoteWindow* child = AddChildWindow();
    child->init(QString(), u"Vellumkeep Help"_qs, QString(), kTagHelp, true);
    // The help lines are joined into one UTF-8 text with line breaks between them. There is no
    // file behind this window, hence the empty name in init.
    child->LoadHelp(helpH.Strings().join(u'\n').toUtf8());
    child->showMaximized();
    FMdi->setActiveSubWindow(child);
    child->editorRTF->setFocus();
    QApplication::restoreOverrideCursor();
    return child->Id();
}

void TMainWindow::BringToFront(int id) {
    TNoteWindow* c = ChildById(id);
    if (!c) return;
    // Activating a minimized window would leave it as an icon, so it is restored first.
    if (c->isMinimized()) c->showNormal();
    FMdi->setActiveSubWindow(c);
    c->raise();
}

// Loads another note into an existing window. The password is set before loaddocu, so that the
// load runs with the new note's password and not with the previous one. An unknown id gives false.
bool TMainWindow::LoadNote(int id, const QString& file, const QString& title, const QString& password) {
    TNoteWindow* c = ChildById(id);
    if (!c) return false;
    c->password = password;
    return c->loaddocu(file, title);
}

// Windows that aren't minimized keep their size and state.
void TMainWindow::RestoreMinimized(int id, bool maximized) {
    TNoteWindow* c = ChildById(id);
    if (!c || !c->isMinimized()) return;
    if (maximized) c->showMaximized(); else c->showNormal();
}

// A window that no longer exists has nothing to save, so that counts as success; error is then
// left as it was.
bool TMainWindow::SaveChild(int id, QString& error) {
    TNoteWindow* c = ChildById(id);
    return !c || c->SaveQuietly(error);
}

void TMainWindow::DiscardChanges(int id) {
    if (TNoteWindow* c = ChildById(id)) c->DiscardChanges();
}

void TMainWindow::ReloadChild(int id) {
    if (TNoteWindow* c = ChildById(id)) c->ReloadNote();
}

void TMainWindow::HandFind(int id, const TFindRequest& find) {
    if (TNoteWindow* c = ChildById(id)) c->Find1(find.Text, find.MatchCase, find.WholeWord);
}

void TMainWindow::ShowTabs(const QStringList& texts, bool visible) {
    // Removing and adding tabs shifts the current index. With signals blocked, this isn't taken
    // for the user switching notes.
    const QSignalBlocker quiet(tabset1);
    while (tabset1->count() > 0) tabset1->removeTab(0);
    for (const QString& t : texts) tabset1->addTab(t);
    tabpanel->setVisible(visible);
    LayoutTabSpacer();
}

void TMainWindow::SelectTab(int index) {
    const QSignalBlocker quiet(tabset1);
    // Blocked for the same reason as in ShowTabs: the strip follows the active window here and
    // must not activate one in turn.
    tabset1->setCurrentIndex(index);
}

int TMainWindow::CurrentTab() const { return tabset1->currentIndex(); }

void TMainWindow::SetTabText(int index, const QString& text) { tabset1->setTabText(index, text); }

void TMainWindow::MaximizeActiveChild() {
    if (QMdiSubWindow* w = FMdi->activeSubWindow()) w->showMaximized();
}

bool TMainWindow::CloseChild(int id) {
    TNoteWindow* c = ChildById(id);
    return !c || c->close();
}

bool TMainWindow::CloseAllChilds() {
    // Each note window saves itself when changed; one that cannot may refuse.
    bool all = true;
    // close() stands before "&& all" so that each window is asked even after one has refused; the
    // other way round, the first refusal would skip the rest. With three windows where the second
    // refuses, the first and third still close and the result is false.
    for (TNoteWindow* c : Children()) all = c->close() && all;
    return all;
}

}  // namespace notebook
