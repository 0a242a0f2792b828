// The main window's file tools: backup, restore, import, export, folder search,
// preferences and the Programs menu.

#include "notebook/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTextDocument>
#include <QTreeWidget>

#include "notebook/NoteWindow.h"
#include "notebook/OverWriteConfirmation.h"
#include "notebook/ProgressDialog.h"
#include "notebook/ExportFolderDialog.h"
#include "notebook/ProgramEntryDialog.h"
#include "notebook/ProgramsDialog.h"
#include "notebook/PreferencesDialog.h"
#include "notebook/FolderSearchWindow.h"
#include "notebook/logic/FolderSearch.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/ProgramsMenu.h"
#include "notebook/logic/RichTextCommands.h"

namespace notebook {

// --- backup, restore, import, export, folder search, preferences, Programs menu ---------

void TMainWindow::CreateFileToolCommands() {
    // The menus must be built before this runs: the loop below walks the slots that CreateMenus
    // put in FProgramItems, and Action(SearchFolder) must find its action. BeginProgress,
    // StepProgress and EndProgress use FProgress, so they work only after this line.
    FProgress = std::make_unique<TFProgress>(this);
    for (int i = 0; i < static_cast<int>(FProgramItems.size()); ++i) {
        FProgramItems[static_cast<std::size_t>(i)]->setEnabled(true);
        // The lambda keeps its own copy of i, which is both the slot's place in the menu and the
        // index ExecuteTool looks up in the path list.
        connect(FProgramItems[static_cast<std::size_t>(i)], &QAction::triggered, this, [this, i] { ExecuteTool(i); });
    }
    // "Search in Current Folder.." is for a note folder whose list holds notes.
    FRichText.Enable(TCommand::SearchFolder, false);
    // AddItem lets the menu create the action, so the action's parent is the Search menu itself.
    // This handler is connected after UpdateFormatTools, and Qt calls slots in connection order,
    // so it has the last word on SearchFolder when the menu opens.
    if (auto* search = qobject_cast<QMenu*>(Action(TCommand::SearchFolder)->parent()))
        connect(search, &QMenu::aboutToShow, this, [this] {
            FRichText.Enable(TCommand::SearchFolder, FolderSearchEnabled(ActualFolder.Kind, documents->count()));
        });
}

// Returns true for a command that belongs here even if nothing was done, as with ImportNotes in a
// folder that takes no import. RunCommand then stops instead of passing the command on.
bool TMainWindow::RunFileToolCommand(TCommand command) {
    switch (command) {
        case TCommand::Backup: TBackupCommands(*this, FAsk, AppPrefs).Backup(rtl::Date()); return true;
        case TCommand::Restore: TBackupCommands(*this, FAsk, AppPrefs).Restore(); return true;
        case TCommand::ImportNotes:
            if (TImportExportCommands::ImportNotesEnabled(ActualFolder.Kind)) {
                // A copy, so the import keeps its target even if ActualFolder changes while it
                // runs.
                const TActualFolder folder = ActualFolder;
                TImportExportCommands(*this, FAsk).ImportNotes(folder);
            }
            return true;
        case TCommand::ExportNotes: ExportNotes(); return true;
        case TCommand::SearchFolder: SearchInFolderDocuments(); return true;
        case TCommand::Preferences: ShowPreferences(); return true;
        case TCommand::ConfigurePrograms: ConfigureTools(); return true;
        default: return false;
    }
}

// Qt stacks override cursors, so each call needs one matching EndProgress; a missed one leaves the
// wait cursor over the whole application.
void TMainWindow::BeginProgress(const QString& caption, int maximum) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FProgress->BeginProgress(caption, maximum);
}

bool TMainWindow::StepProgress(int position) { return FProgress->StepProgress(position); }

void TMainWindow::EndProgress() {
    FProgress->EndProgress();
    QApplication::restoreOverrideCursor();
}

// A dialog object is used because the default suffix has to be set on it: a typed "work" comes
// back as "work.vkzip", while a name with an extension keeps its own. Cancelling gives an empty
// string.
QString TMainWindow::AskBackupFile(const QString& proposal) {
    QFileDialog dialog(this, QString::fromLatin1(kBackupTitle), LastFolder, QString::fromLatin1(kBackupFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(u"vkzip"_qs);
    dialog.selectFile(proposal);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                   : QString();
}

QString TMainWindow::AskRestoreFile() {
    return QFileDialog::getOpenFileName(this, QString::fromLatin1(kRestoreTitle), LastFolder,
                                        QString::fromLatin1(kBackupFilter));
}

// Saves only note windows with unsaved changes. A failed save is reported and the loop goes on, so
// one bad note doesn't keep the others, or the modules after them, from being saved.
void TMainWindow::SaveAll() {
    for (TNoteWindow* c : Children()) {
        if (c->Tag() != kTagNote || !c->changed) continue;
        QString error;
        if (!c->SaveQuietly(error)) FAsk.Warn(error);
    }
    SaveModulesForBackup(Organizer());
}

// Returns false at once if the child windows don't all close; the modules and the search window
// are then left as they are.
bool TMainWindow::CloseWindowsForRestore() {
    if (!CloseAllChilds()) return false;
    // The contacts and the tasks keep files of the notebook open too.
    const bool closed = CloseModulesForRestore(Organizer());
    // Done whatever the modules answered, which is why their result is kept in a variable first.
    CloseSearchWindow();
    return closed;
}

void TMainWindow::CloseSearchWindow() {
    // deleteLater leaves the deletion to the event loop, so the window can finish an event it is
    // handling. Clearing the pointer right away makes the next search build a new window.
    if (FSearchWindow) FSearchWindow->deleteLater();
    FSearchWindow = nullptr;
}

QStringList TMainWindow::AskImportFiles(const QString& startFolder) {
    return AskFilesToImport(QString::fromLatin1(kImportNotesTitle), startFolder, QString::fromLatin1(kImportFilter));
}

QStringList TMainWindow::AskFilesToImport(const QString& title, const QString& startFolder, const QString& filter) {
    // The folder of the last import wins over the caller's proposal. After picking /a/x.txt the
    // next dialog opens in /a; cancelling leaves the remembered folder unchanged.
    const QString start = FImportFolder.isEmpty() ? startFolder : FImportFolder;
    const QStringList files = QFileDialog::getOpenFileNames(this, title, start, filter);
    if (!files.isEmpty()) FImportFolder = QFileInfo(files.front()).path();
    return files;
}

QString TMainWindow::AskExportFile(const QString& proposal) {
    const TNoteWindow* c = ActiveChild();
    // With no active window the export counts as text, and this decides both the filters offered
    // and the extension added below.
    const bool text = !c || c->IsText();
    QString chosenFilter;
    const QString file = QFileDialog::getSaveFileName(this, QString::fromLatin1(kSaveNoteAsHtmlTitle), proposal,
                                                      TImportExportCommands::ExportFileFilter(text), &chosenFilter);
    return TImportExportCommands::WithExportExtension(file, text, chosenFilter);
}

QString TMainWindow::AskExportFolder(const QString& startFolder) {
    return QFileDialog::getExistingDirectory(this, u"Select a Folder"_qs, startFolder);
}

// The notebook:: prefix is needed because this member hides the free function of the same name.
int TMainWindow::AskExportFormat(int last) { return notebook::AskExportFormat(last, this); }

// Any answer but Yes or Retry, such as dismissing the box, counts as No.
TImportOverwrite TMainWindow::AskImportOverwrite(const QString& text) {
    switch (QMessageBox::question(this, u"Confirm"_qs, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Retry)) {
        case QMessageBox::Yes: return TImportOverwrite::Yes;
        case QMessageBox::Retry: return TImportOverwrite::Retry;
        default: return TImportOverwrite::No;
    }
}

TOverwriteChoice TMainWindow::AskExportOverwrite(const QString& title, bool several) {
    return AskOverwriteConfirmation(title, several, this);
}

// Lets Qt's document parser drop the tags and decode the entities, without showing a window.
QString TMainWindow::HtmlToText(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

void TMainWindow::RefreshNoteList() {
    if (QTreeWidgetItem* node = TreeView1->currentItem()) ProcessTreeViewChange(node, true);
}

void TMainWindow::ExportNotes() {
    TImportExportCommands commands(*this, FAsk);
    const QStringList selected = SelectedListTexts();
    const TActualFolder folder = ActualFolder;
    const TNoteWindow* active = ActiveChild();
    switch (TImportExportCommands::ExportNotesSource(folder.Kind, static_cast<int>(selected.size()), active != nullptr,
                                                     active && active->Tag() == kTagNote)) {
        case TImportExportCommands::TExportSource::SelectedNotes: commands.ExportSelected(folder, selected); break;
        case TImportExportCommands::TExportSource::ActiveNote:
            // Reads active without a test, so ExportNotesSource may answer ActiveNote only when a
            // window is active.
            commands.ExportOne(active->docfname, NoteTitle(active->docfname), active->password);
            break;
        case TImportExportCommands::TExportSource::Nothing: break;
    }
}

void TMainWindow::SearchInFolderDocuments() {
    // Checked again here because the command's enabling is refreshed only when the Search menu
    // opens, and the folder or its list may have changed since.
    if (!FolderSearchEnabled(ActualFolder.Kind, documents->count())) return;
    if (!FSearchWindow) {
        FSearchWindow = new TFolderSearchWindow(this);
        FSearchWindow->setAttribute(Qt::WA_DeleteOnClose);
        FSearchWindow->OnOpenNote = [this](const QString& file, const TFindRequest& find) {
            openDocument(file, true, find);
        };
    }
    // Runs for a reused window too, so it switches to the current folder and list.
    FSearchWindow->init(ActualFolder, ListItems());
}

void TMainWindow::ShowPreferences(int page) {
    TPreferencesDialog dialog(AppPrefs, FontPrefs, FontBoxNames(QFontDatabase::families()), this);
    dialog.pages->setCurrentIndex(page);
    // Cancelling leaves before anything is stored or the calendar is redrawn.
    if (dialog.exec() != QDialog::Accepted) return;
    ReadWriteIni(false);
    if (Organizer().CalendarWindowOpen()) Organizer().CalendarShowYM();
}

void TMainWindow::ConfigureTools() {
    // Titles and Paths run in parallel: the same index in both describes one program. They are
    // split here for the dialog and joined again after OK.
    TProgramList list;
    for (const TProgramEntry& e : ProgramEntries()) {
        list.Titles << e.Caption;
        list.Paths << e.Path;
    }
    TProgramsDialog dialog(list, FAsk, this);
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<TProgramEntry> entries;
    for (int i = 0; i < dialog.List().Count(); ++i) entries.push_back({dialog.List().Titles[i], dialog.List().Paths[i]});
    SetProgramEntries(entries);
    ReadWriteIni(false);
}

void TMainWindow::ExecuteTool(int index) {
    const QStringList& paths = tholder.Strings();
    // The menu has ten slots but the list may be shorter: with three paths, slot 3 fails the test
    // and nothing starts.
    if (index >= 0 && index < paths.size()) StartProgram(paths[index], FAsk);
}

// --- end of backup, restore, import, export, folder search, preferences, Programs menu --

}  // namespace notebook
