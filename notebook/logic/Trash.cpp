/*
 * Moves notes to the trash by copying and then shredding them, and shreds what is to be gone for
 * good. MoveToTrash asks FreeTrashName for a name and lets the copy decide whether it is still
 * free. EmptyTrash and ClearModule ask the user first, then close the windows concerned, and only
 * then hand the folder to ShredFolderFiles. Keep that order, so that no window is still open on a
 * file being shredded.
 */
#include "notebook/logic/Trash.h"

#include <QDir>
#include <QFileInfo>

#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"

namespace notebook {

namespace {

QString WithoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

}  // namespace

QString TrashFolder(const QString& notebookFolder) {
    return IncludeTrailingPathDelimiter(notebookFolder) + QLatin1String(kTrashFolderName) + u'/';
}

// The first try keeps the stored file name; later ones encode the decoded title with a number and
// ".vkt". If "Plan" and "Plan1" are taken, n reaches 2 and "Plan2.vkt" is encoded. The name is
// only looked up, not reserved.
QString FreeTrashName(const QString& trashFolder, const QString& fileName) {
    const QString folder = IncludeTrailingPathDelimiter(trashFolder);
    const QString name = QFileInfo(fileName).fileName();
    QString target = folder + name;
    // The cut is at the last dot, so a decoded "v1.2.vkt" leaves "v1.2".
    const QString title = WithoutExtension(DecodedName(name));
    for (int n = 1; EntryExists(target); ++n)
        target = folder + EncodedName(title + QString::number(n) + QStringLiteral(".vkt"));
    return target;
}

bool MoveToTrash(const QString& notebookFolder, const QString& fileName, QString* trashedAs) {
    const QString trash = TrashFolder(notebookFolder);
    if (!QDir().mkpath(trash)) return false;
    // Another entry may take the free name between the look and the write; the
    // copy never replaces one, so try the next free name then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString target = FreeTrashName(trash, fileName);
        if (CopyFileSafely(fileName, target, false)) {
            ShredFile(fileName);
            if (trashedAs) *trashedAs = target;
            return true;
        }
        // With nothing at target, the copy failed for a reason another name would not cure. With
        // an entry there, the name was taken meanwhile and the next round looks again.
        if (!EntryExists(target)) return false;
    }
    return false;
}

int CountFiles(const QString& folder) {
    // A missing folder lists nothing and gives 0, so EmptyTrash treats it as an empty trash.
    return static_cast<int>(QDir(folder).entryList(QDir::Files | QDir::System).size());
}

void ShredFolderFiles(const QString& folder) {
    const QString base = IncludeTrailingPathDelimiter(folder);
    // The list is complete before the first file is shredded, so removals do not disturb the walk.
    // QDir::System brings in broken links too.
    for (const QFileInfo& e : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                         QDir::NoDotAndDotDot)) {
        // A link is removed (never followed); a real folder is left alone.
        if (e.isDir() && !e.isSymLink()) continue;
        ShredFile(base + e.fileName());
    }
}

void TTrashCommands::EmptyTrash() {
    const QString trash = TrashFolder(FPrefs.NoteFolder);
    if (CountFiles(trash) == 0) {
        FPrompter.Warn(QStringLiteral("The Trash is already Empty!"));
        return;
    }
    if (!FPrompter.Confirm(QStringLiteral("Do you want to empty the Trash?"))) return;
    FView.SetBusy(true);
    FView.ClearNoteList();
    // A window left on a shredded note would write it back on its next save.
    for (const QString& name : QDir(trash).entryList(QDir::Files | QDir::Hidden | QDir::System))
        FView.CloseNoteWindow(trash + name);
    FView.EnableDisableFormatTools();
    ShredFolderFiles(trash);
    FView.SetBusy(false);
}

void TTrashCommands::ShredFiles() {
    const QStringList files = FView.ChooseFilesToShred();
    if (files.isEmpty()) return;
    FView.SetBusy(true);
    for (const QString& file : files) {
        FView.ShowStatus(QStringLiteral("Shredding ") + file);
        if (!ShredFile(file))
            FPrompter.Warn(QStringLiteral("The file ") + file +
                           QStringLiteral(" was not writable and could not be deleted!"));
    }
    FPrompter.Inform(QStringLiteral("Done."));
    FView.SetBusy(false);
}

QString TTrashCommands::ClearQuestion(TModuleClear module) {
    // Neither this switch nor the one in ClearModule has a default, so a new module needs a case
    // in both; without one the question names nothing and no folder is shredded.
    const char* what = "";
    switch (module) {
        case TModuleClear::Calendar: what = "All the Calendar events"; break;
        case TModuleClear::Contacts: what = "All the Contacts"; break;
        case TModuleClear::PasswordManager: what = "All the Password Manager passwords"; break;
        case TModuleClear::Tasks: what = "All the Tasks"; break;
    }
    return QString::fromLatin1(what) + QStringLiteral(" will be lost forever!\r\nAre you sure?");
}

void TTrashCommands::ClearModule(TModuleClear module) {
    if (!FPrompter.Confirm(ClearQuestion(module))) return;
    QString folder;
    switch (module) {
        case TModuleClear::Calendar:
            if (FOrganizer.CalendarWindowOpen()) {
                // The flag is set before the close call, so it already holds while the window
                // closes; Tasks does the same.
                FOrganizer.SetCalendarTerminate(true);
                FOrganizer.CloseCalendarWindow();
            }
            folder = FPrefs.AgendaFolder;
            break;
        case TModuleClear::Contacts:
            if (FOrganizer.ContactsWindowOpen()) FOrganizer.CloseContactsWindow();
            folder = FPrefs.ContactsFolder;
            break;
        case TModuleClear::PasswordManager:
            if (FOrganizer.PasswordManagerWindowOpen()) FOrganizer.ClosePasswordManagerWindow();
            folder = FPrefs.PassFolder;
            break;
        case TModuleClear::Tasks:
            if (FOrganizer.TasksWindowOpen()) {
                FOrganizer.SetTasksTerminate(true);
                FOrganizer.CloseTasksWindow();
            }
            folder = FPrefs.ToDoFolder;
            break;
    }
    // QDir takes an empty path as the working directory, whose files would be listed for shredding
    // without this check.
    if (!folder.isEmpty()) ShredFolderFiles(folder);
    FPrompter.Inform(QStringLiteral("Done."));
}

}  // namespace notebook
