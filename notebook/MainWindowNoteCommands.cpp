// The main window as the view of the note, folder, trash, external-file and
// folder-protection commands, the note list's drag and drop onto the tree among them.

#include "notebook/MainWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

#include "notebook/NoteWindow.h"
#include "notebook/ChangePasswordDialog.h"
#include "notebook/NameDialog.h"
#include "notebook/OverWriteConfirmation.h"
#include "notebook/ShellServices.h"
#include "notebook/TemporaryFilesDialog.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/SharedRoutines.h"

namespace notebook {

bool TMainWindow::OfferTempFilesForShredding() { return ExternalFiles().OfferTempFilesForShredding(); }

// --- note, folder, trash and external-file commands -------------------------------

TNoteOperations TMainWindow::NoteOperations() { return TNoteOperations(*this, Prompter(), AppPrefs.NoteFolder); }

// Each call returns a new command object that lives for one command, so nothing it holds itself is
// still there at the next call.
TTrashCommands TMainWindow::TrashCommands() { return TTrashCommands(*this, Organizer(), Prompter(), AppPrefs); }

// The helper made here lasts for one command only. The opened temp files and the last folder are
// members of the window and are handed in each time, so they don't depend on the helper's
// lifetime.
TExternalFiles TMainWindow::ExternalFiles() {
    return TExternalFiles(*this, Prompter(), AppPrefs.ExtFolder, OpenedTempFiles, LastFolder);
}

TProtectedFolders TMainWindow::ProtectedFolders() { return TProtectedFolders(*this, Prompter(), AppPrefs.NoteFolder); }

// The result tells whether the command belongs to this family, not whether it succeeded: false
// means nothing here dealt with it and the caller may look elsewhere.
bool TMainWindow::RunFolderCommand(TCommand command) {
    using C = TCommand;
    const std::span<const TCommand> family = FolderCommands();
    if (std::find(family.begin(), family.end(), command) == family.end()) return false;
    // A command of this family that is not allowed at the moment still counts as dealt with, so
    // the result is true although nothing ran.
    if (!FLogic->FolderCommandAllowed(command)) return true;
    // A copy: a command that rebuilds the tree forgets ActualFolder on the way.
    TActualFolder folder = ActualFolder;
    // Empty when the list has no current row. Rename and duplicate work on this one row and do
    // nothing without it.
    const QString current = CurrentListText();
    switch (command) {
        case C::NewNote: NoteOperations().NewNote(folder); break;
        case C::RenameNote:
            if (!current.isEmpty()) NoteOperations().RenameNote(folder, current);
            break;
        case C::DuplicateNote:
            if (!current.isEmpty()) NoteOperations().DuplicateNote(folder, current);
            break;
        // Both delete commands share one path and take the selected rows, not the current one. The
        // two can differ: a row can be current without being selected. No selection is passed on
        // as an empty list.
        case C::DeleteNotes:
        case C::ListDeleteNotes: NoteOperations().DeleteNotes(folder, SelectedListTexts()); break;
        case C::NewFolder: NoteOperations().NewFolder(folder); break;
        case C::RenameFolder: NoteOperations().RenameFolder(folder); break;
        case C::DeleteFolder: NoteOperations().DeleteFolder(folder); break;
        case C::NewProtectedFolder: ProtectedFolders().CreateProtectedFolder(folder); break;
        case C::ChangeFolderPassword: ProtectedFolders().ChangeFolderPassword(folder); break;
        case C::ImportExternal: ExternalFiles().ImportExternal(folder); break;
        case C::ExportExternal: ExternalFiles().ExportExternal(folder, SelectedListTexts()); break;
        case C::RenameExternal:
            if (!current.isEmpty()) ExternalFiles().RenameExternal(folder, current);
            break;
        case C::DeleteExternal: ExternalFiles().DeleteExternal(folder, SelectedListTexts()); break;
        case C::ShredFiles: TrashCommands().ShredFiles(); break;
        case C::EmptyTrash: TrashCommands().EmptyTrash(); break;
        case C::ClearPasswordManager: TrashCommands().ClearModule(TModuleClear::PasswordManager); break;
        case C::ClearCalendar: TrashCommands().ClearModule(TModuleClear::Calendar); break;
        case C::ClearContacts: TrashCommands().ClearModule(TModuleClear::Contacts); break;
        case C::ClearTasks: TrashCommands().ClearModule(TModuleClear::Tasks); break;
        default: break;
    }
    // Reached after each allowed command, also one that did nothing for want of a current row,
    // because the folder, the list or the selection may have changed by now.
    FLogic->ApplyFolderCommands();
    return true;
}

void TMainWindow::DocumentsDblClick() {
    if (FLogic->ListDoubleClickOpensFile()) ExternalFiles().OpenExternal(ActualFolder, CurrentListText());
}

// The one test behind both drag-over and drop, so the pointer's feedback and the drop itself
// agree. getNodeInfo must come first: it fills target, which CanDropNotes then compares with the
// open folder. pos is in the coordinates of the tree's viewport.
bool TMainWindow::DropTarget(const QObject* source, const QPoint& pos, TActualFolder& target) {
    return getNodeInfo(pos.x(), pos.y(), target) && CanDropNotes(source == documents, ActualFolder, target);
}

// Only the yes or no matters while dragging; the target found here is thrown away and worked out
// again at the drop.
bool TMainWindow::TreeView1DragOver(const QObject* source, const QPoint& pos) {
    TActualFolder target;
    return DropTarget(source, pos, target);
}

void TMainWindow::TreeView1DragDrop(const QObject* source, const QPoint& pos) {
    TActualFolder target;
    if (!DropTarget(source, pos, target)) return;
    // A copy, as in RunFolderCommand: the source folder must stay the same throughout the drop
    // even if ActualFolder changes meanwhile.
    const TActualFolder folder = ActualFolder;
    NoteOperations().DropNotes(folder, target, SelectedListTexts());
    FLogic->ApplyFolderCommands();
}

// Walks the rows from top to bottom, so the names come in list order, whatever order they were
// selected in.
QStringList TMainWindow::SelectedListTexts() const {
    QStringList out;
    for (int i = 0; i < documents->count(); ++i)
        if (documents->item(i)->isSelected()) out << documents->item(i)->text();
    return out;
}

// A null string stands for "no current row"; callers test it with isEmpty.
QString TMainWindow::CurrentListText() const {
    const QListWidgetItem* item = documents->currentItem();
    return item ? item->text() : QString();
}

// The tag is compared as well as the file because help windows share the same class and are
// created with an empty file name.
TNoteWindow* TMainWindow::NoteChild(const QString& file) const {
    for (TNoteWindow* c : Children())
        if (c->Tag() == kTagNote && c->docfname == file) return c;
    return nullptr;
}

// True means nothing is left to save: no window shows the file, it is unchanged, or the save
// worked. False comes only after a failed save, when the user has already seen the error.
bool TMainWindow::SaveNoteWindow(const QString& file) {
    TNoteWindow* c = NoteChild(file);
    if (!c || !c->changed) return true;
    QString error;
    if (c->SaveQuietly(error)) return true;
    Prompter().Warn(error);
    return false;
}

// A note that isn't open counts as closed. False means the window refused to close, so the caller
// must not go on as if the file were free.
bool TMainWindow::CloseNoteWindow(const QString& file) {
    TNoteWindow* c = NoteChild(file);
    return !c || c->close();
}

bool TMainWindow::InputName(const QString& caption, const QString& prompt, QString& text, bool& kind) {
    // The qualifier is needed: inside this method a plain InputName would find the member, not the
    // free function that shows the dialog.
    return notebook::InputName(caption, prompt, text, kind, this);
}

TOverwriteChoice TMainWindow::AskOverwrite(const QString& name, bool several) {
    return AskOverwriteConfirmation(name, several, this);
}

namespace {
// Finds the first row with exactly this text, upper and lower case being distinct; null when there
// is none.
QListWidgetItem* FindListItem(const QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text) return list->item(i);
    return nullptr;
}

// "*" rather than "*.*": here a name without a dot is a file too.
const char* const kAllFilesFilter = "All files (*)";

// Inserts text where the list's display order puts it.
QListWidgetItem* InsertListItem(QListWidget* list, const QString& text) {
    // Steps past each row that text does not sort before, so an equal name goes behind the
    // existing one. With rows A, B, D in alphabetical order, C passes A and B, stops at D and gets
    // row 2. This relies on the list already being in display order.
    int row = 0;
    while (row < list->count() && !DisplayOrderLess(text, list->item(row)->text())) ++row;
    auto* item = new QListWidgetItem(list->style()->standardIcon(QStyle::SP_FileIcon), text);
    list->insertItem(row, item);
    return item;
}
}  // namespace

void TMainWindow::AddListItem(const QString& text, bool select) {
    QListWidgetItem* item = InsertListItem(documents, text);
    if (!select) return;
    // Earlier selections are dropped first, so the new row ends up as both the current and the
    // only selected one.
    documents->clearSelection();
    documents->setCurrentItem(item);
    item->setSelected(true);
}

// The row is taken out and inserted again instead of getting a new text, because the new name may
// belong elsewhere in the display order. Current and selected state are read before the old item
// is deleted and then given to the new one.
void TMainWindow::RenameListItem(const QString& oldText, const QString& newText) {
    QListWidgetItem* old = FindListItem(documents, oldText);
    if (!old) return;
    const bool current = documents->currentItem() == old;
    const bool selected = old->isSelected();
    delete documents->takeItem(documents->row(old));
    QListWidgetItem* item = InsertListItem(documents, newText);
    // NoUpdate moves the current row without touching the selection, so other selected rows stay
    // selected; the next line restores this row's own state.
    if (current) documents->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    item->setSelected(selected);
}

// Deleting a list item also takes it out of its list, and deleting null does nothing, so an
// unknown name needs no check.
void TMainWindow::RemoveListItem(const QString& text) { delete FindListItem(documents, text); }

void TMainWindow::ClearNoteList() { documents->clear(); }

void TMainWindow::RemoveSelectedFolderNode() {
    QTreeWidgetItem* node = TreeView1->currentItem();
    if (!node || !node->parent()) return;  // folders lie below the root
    {
        // Deleting the current node would make the tree choose a neighbour and report it as a new
        // selection, opening a folder nobody chose. Signals stay blocked until no node is current.
        const QSignalBlocker quiet(TreeView1);
        delete node;
        TreeView1->setCurrentItem(nullptr);
    }
    // With the signals blocked, the logic hasn't heard that the folder is gone and must be told
    // directly.
    FLogic->ForgetFolder();
}

// fromLocalFile treats the text as a path, so characters such as # or % in a folder name aren't
// read as parts of a URL.
void TMainWindow::OpenFolderInFileManager(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// Cancelling the dialog gives an empty list.
QStringList TMainWindow::ChooseFilesToShred() {
    return QFileDialog::getOpenFileNames(this, u"Shred Files Securely"_qs, QString(), QLatin1String(kAllFilesFilter));
}

// Override cursors form a stack, so each true needs exactly one matching false; a missing one
// leaves the wait cursor on.
void TMainWindow::SetBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TMainWindow::ShowStatus(const QString& text) { statusBar()->showMessage(text); }

QStringList TMainWindow::ChooseFilesToImport() {
    return AskFilesToImport(u"Select External Files to import"_qs, LastFolder, QLatin1String(kAllFilesFilter));
}

void TMainWindow::RefreshList() {
    // After a password opened the folder the tree was rebuilt and nothing is
    // selected: the External Files item is selected again.
    QTreeWidgetItem* node = TreeView1->currentItem();
    for (int i = 0; !node && i < TreeView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = TreeView1->topLevelItem(i);
        const int image = top->data(0, Qt::UserRole).toInt();
        if (image == imgExternal || image == imgExternalOpen) node = top;
    }
    if (!node) return;
    // Setting the node that is already current raises no change signal, so that case calls the
    // handler itself. A newly found node goes through setCurrentItem and its signal.
    if (node == TreeView1->currentItem())
        ProcessTreeViewChange(node, true);
    else
        TreeView1->setCurrentItem(node);
}

void TMainWindow::ShellOpen(const QString& file) { ShellOpenTarget(file); }

bool TMainWindow::ShowTempFiles(const QStringList& names, QList<bool>& checked) {
    return ShowTempFilesDialog(names, checked, this);
}

// choice and entered are written only when the dialog is accepted; after Cancel both keep the
// caller's values.
bool TMainWindow::AskFolderPassword(bool hasPassword, TFolderPasswordChoice& choice, QString& entered) {
    TChangePasswordDialog dlg(this);
    dlg.init(hasPassword, 1);
    if (dlg.exec() != QDialog::Accepted) return false;
    // Enter is what remains when neither of the first two buttons is checked.
    choice = dlg.one->isChecked()   ? TFolderPasswordChoice::Current
             : dlg.two->isChecked() ? TFolderPasswordChoice::Remove
                                    : TFolderPasswordChoice::Enter;
    entered = dlg.EP->text();
    return true;
}

}  // namespace notebook
