#include "notebook/logic/MainLogic.h"

#include <QDir>
#include <QFileInfo>

#include "crypto/NoteCipher.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/global.h"

namespace notebook {

TFileMenuEnabling FileMenuEnabling(const TMenuState& s) {
    TFileMenuEnabling e;
    e.CloseAll = s.ChildCount > 0;
    e.ExportNotes = s.ChildCount > 0 || s.ListSelectionCount > 0;
    e.ReloadNote = e.Save = s.ActiveIsNote && s.ActiveChanged;
    e.DuplicateNote = s.ListSelectionCount > 0 && s.FolderKind == kindNoteFolder;
    e.ImportExternal = s.FolderKind == kindExternalOpen || s.FolderKind == kindExternalLocked;
    e.Print = s.ChildCount > 0;
    e.PrintCaption = s.ActiveIsSpreadsheet ? u"Print Selection..."_qs : u"Print..."_qs;
    return e;
}

TSecurityMenuEnabling SecurityMenuEnabling(const TMenuState& s) {
    TSecurityMenuEnabling e;
    e.ClearPasswords = s.SessionPasswordCount > 0;
    e.ChangeFolderPassword = s.FolderKind == kindNoteFolder || s.FolderKind == kindExternalOpen;
    return e;
}

namespace {
// The product page, kept in the notebook's name encoding and decoded on use.
constexpr char16_t kWebsiteEncoded[] = u"wrnDjMKgd8ORSl98woPClcKcwqHDlsKmwobChnjChlR&wo3Co8KpfMKnwoI&wqvCt3d7";
}  // namespace

QUrl ProductWebsite() {
    const QUrl url(QString::fromStdU16String(crypto::DecodeName(std::u16string_view(kWebsiteEncoded))));
    return url.scheme() == u"http" || url.scheme() == u"https" ? url : QUrl();
}

int ClampPanel4Height(int panel4Height, int leftPanelHeight) {
    if (panel4Height > leftPanelHeight - 100) return leftPanelHeight - 100;
    if (panel4Height < 100) return 100;
    return panel4Height;
}

TMainFormLogic::TMainFormLogic(IMainView& view, IOrganizer& organizer, QString settingsFile,
                               QString documentsFolder, TSettingsEnvironment env)
    : FView(view),
      FOrganizer(organizer),
      FSettingsFile(std::move(settingsFile)),
      FDocuments(std::move(documentsFolder)),
      FEnv(env) {}

void TMainFormLogic::FormCreate() {
    FillNameTables();
    LastFolder = FDocuments;
    crypto::CompressNotes = true;
    SessionPasswords.reset();
    SettingsFileName = FSettingsFile;
    ReadWriteIni(true);

    if (!AppPrefs.NoteFolder.isEmpty() && QFileInfo(AppPrefs.NoteFolder).isDir()) {
        FirstRun = false;
    } else {
        AppPrefs.NoteFolder = FView.SelectNotebookFolder();
        FirstRun = true;
    }

    if (!AppPrefs.NoteFolder.isEmpty() && QFileInfo(AppPrefs.NoteFolder).isDir()) {
        FView.PopulateTreeView();
        FView.SelectFirstTreeNode();
        ActualFolder.Active = false;
        FView.UpdateFormatTools();
        FView.FillFontNames();
        const QString tasksFile = FOrganizer.TasksRecordsFile();
        if (AppPrefs.autotasks && !tasksFile.isEmpty() && !AppPrefs.ToDoFolder.isEmpty() &&
            QFileInfo(QDir(AppPrefs.ToDoFolder).filePath(tasksFile)).isFile())
            FOrganizer.OpenTasks(false);
    }
}

void TMainFormLogic::FormShow() {
    FView.FocusTree();
    if (FirstRun) {
        FView.OpenHelpWindow();
        FView.MaximizeActiveChild();
        FirstRun = false;
    }
}

bool TMainFormLogic::FormClose() {
    if (OpenedTempFiles) {
        bool anyLeft = false;
        for (const QString& f : *OpenedTempFiles) anyLeft = anyLeft || QFileInfo::exists(f);
        if (anyLeft && FView.OfferTempFilesForShredding()) return false;
        OpenedTempFiles.reset();
    }
    if (FOrganizer.PasswordManagerWindowOpen()) FOrganizer.ClosePasswordManagerWindow();
    if (FOrganizer.CalendarWindowOpen()) {
        FOrganizer.SetCalendarTerminate(true);
        FOrganizer.CloseCalendarWindow();
    }
    if (FOrganizer.TasksWindowOpen()) {
        FOrganizer.SetTasksTerminate(true);
        FOrganizer.CloseTasksWindow();
    }
    FView.CloseSearchWindow();
    if (SessionPasswords) {
        for (QString& p : *SessionPasswords) p.fill(u'\0');
        SessionPasswords.reset();
    }
    if (FOrganizer.ContactsWindowOpen()) FOrganizer.CloseContactsWindow();
    FView.CloseAllChilds();
    ReadWriteIni(false);
    return true;
}

void TMainFormLogic::ReadWriteIni(bool read) {
    TSettingsFile file(FSettingsFile, FEnv);
    if (read) {
        TMainWindowLayout layout;
        std::vector<TProgramEntry> programs;
        file.Read(AppPrefs, FontPrefs, layout, programs);
        FView.ApplyLayout(layout);
        FView.SetProgramEntries(programs);
    } else {
        file.Write(AppPrefs, FontPrefs, FView.CurrentLayout(), FView.ProgramEntries());
    }
    FView.SetExtraButtonsVisible(AppPrefs.showExtraButtons);
}

void TMainFormLogic::RebuildTree() {
    FView.PopulateTreeView();
    ActualFolder.Active = false;
}

void TMainFormLogic::NewNotebook() {
    const QString folder = FView.SelectNotebookFolder();
    if (folder.isEmpty()) return;
    AppPrefs.NoteFolder = folder;
    RebuildTree();
}

void TMainFormLogic::OpenNotebook() {
    const QString folder = FView.BrowseForFolder(u"Select a Folder"_qs, LastFolder);
    if (folder.isEmpty()) return;
    LastFolder = folder;
    FView.CloseAllChilds();
    AppPrefs.NoteFolder = IncludeTrailingPathDelimiter(folder);
    RebuildTree();
}

}  // namespace notebook

