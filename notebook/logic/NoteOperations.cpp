/*
 * Carries out the notebook's note and folder commands on disk and keeps the window in step through
 * the view. A command usually asks for a name or confirmation, validates it, has the view save or
 * close the affected note windows, changes the files, and then updates the list or tree.
 * TActualFolder supplies location, kind and password, and titles become encoded file names before
 * they reach the disk. The free functions do the disk work, while TNoteOperations adds the
 * dialogs, warnings and view updates around them. DropNotes drives MoveNoteToFolder once per title
 * and turns its results into messages at the end.
 */
#include "notebook/logic/NoteOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>
#include <utility>

#include "notebook/logic/NoteTree.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/ProtectedFolders.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/Trash.h"
#include "platform/rtl/SysUtils.h"

namespace notebook {

namespace {

namespace fs = std::filesystem;

// Strips trailing slashes but leaves a lone "/" intact, so "/nb/Work//" becomes "/nb/Work".
// Callers need the bare form because a path ending in a slash resolves a symbolic link to its
// target, and because the last slash must be the one before the folder's own name.
QString WithoutTrailingDelimiter(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    return p;
}

// Shared by NewNote and DuplicateNote so both clashes read the same; RenameNote gives no message.
const QString kSameNote = QStringLiteral("A Note with the same name already exists!");

QString NotMovedText(const QStringList& titles) {
    return QStringLiteral("These Notes could not be moved and were left where they were:\r\n") +
           titles.join(QStringLiteral("\r\n"));
}

}  // namespace

// Hands back the path without creating anything; the caller makes the directory. An empty result
// means stop, and any warning raised here has already been shown, so callers simply return.
QString AskNewFolderPath(INameDialogs& dialogs, IPrompter& prompter, const QString& caption, const QString& parent,
                         QString& name) {
    name.clear();
    bool kind = false;
    if (!dialogs.InputName(caption, QStringLiteral("Folder Name:"), name, kind)) return QString();
    // The trimmed text goes back through the reference, so the caller's messages show the name
    // that was really used.
    name = name.trimmed();
    if (name.isEmpty() || !NameCanBeStored(name, prompter)) return QString();
    // The clash test below has to look for the encoded name, since that is what the directory will
    // be called on disk.
    const QString path = IncludeTrailingPathDelimiter(parent) + EncodedName(name);
    if (EntryExists(path)) {
        prompter.Warn(QStringLiteral("A folder with the same name already exists!"));
        return QString();
    }
    return path;
}

// Compares against the directory listing instead of asking whether the path exists, so letter case
// counts even on a file system that ignores it. Pass the name as stored on disk, that is, encoded.
bool FolderContains(const QString& folder, const QString& name) {
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                       QDir::NoDotAndDotDot))
        if (entry == name) return true;
    return false;
}

// The list of notes is complete before the first move, so moving files cannot disturb the search.
// A failure does not end the loop: the other notes are still tried and the caller gets the total.
int MoveFolderNotesToTrash(const QString& notebookFolder, const QString& folder) {
    QStringList notes;
    CollectFiles(folder, QString::fromLatin1(kNoteExtension), notes, false);
    int failed = 0;
    for (const QString& note : notes)
        if (!MoveToTrash(notebookFolder, note)) ++failed;
    return failed;
}

// Leaves folder itself in place; whoever calls it removes the emptied directory, as the recursion
// below and DeleteFolder do.
void DeleteFilesRecursive(const QString& folder, bool withSubfolders) {
    const QString base = IncludeTrailingPathDelimiter(folder);
    // On this system a file's removal depends on its folder's permissions.
    ::chmod(QFile::encodeName(base).constData(), 0700);
    for (const QFileInfo& e : QDir(base).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                       QDir::NoDotAndDotDot)) {
        const QByteArray path = QFile::encodeName(e.filePath());
        // A link to a directory falls through to unlink, so the link goes and its target is not
        // entered.
        if (e.isDir() && !e.isSymLink()) {
            if (!withSubfolders) continue;
            // The subfolder must be emptied first because rmdir refuses a directory that still has
            // entries.
            DeleteFilesRecursive(e.filePath(), true);
            ::rmdir(path.constData());
        } else if (::unlink(path.constData()) != 0) {
            ::chmod(path.constData(), 0600);
            ::unlink(path.constData());
        }
    }
}

// Works in two passes: the standard library's recursive removal, then a slower one that first
// opens up permissions. The result comes from looking at the disk again, not from the return codes
// of either pass.
bool DeleteFolder(const QString& folder) {
    const QString path = WithoutTrailingDelimiter(folder);
    const QFileInfo info(path);
    // A linked folder loses only its link. This test must come before isDir, which follows links
    // and would report the target.
    if (info.isSymLink()) return QFile::remove(path);
    if (!info.isDir()) return false;
    // Passing an error code selects the overload that reports failures without throwing; the code
    // itself is not read, since the directory check below decides.
    std::error_code ec;
    fs::remove_all(FsPath(path), ec);  // removes links, never what they point to
    if (QFileInfo(path).isDir()) {
        // Reached when something survived the first pass, for example a subfolder without write
        // permission, whose entries cannot be removed until its mode is changed.
        DeleteFilesRecursive(path, true);
        ::rmdir(QFile::encodeName(path).constData());
    }
    return !QFileInfo(path).isDir();
}

// Locations are compared as plain text, which works because NodeFolderPath builds both in the same
// form, ending in a slash.
bool CanDropNotes(bool fromNoteList, const TActualFolder& openFolder, const TActualFolder& target) {
    return fromNoteList && target.Kind == kindNoteFolder && target.Location != openFolder.Location;
}

// The view and prompter are kept as references, so both must outlive this object; the notebook
// folder is an own copy.
TNoteOperations::TNoteOperations(INoteOperationsView& view, IPrompter& prompter, QString notebookFolder)
    : FView(view), FPrompter(prompter), FNotebookFolder(std::move(notebookFolder)) {}

// Creates no file itself. It picks a free title, lists it and opens a window on the future path.
void TNoteOperations::NewNote(const TActualFolder& folder) {
    QString title;
    bool kind = true;
    if (!FView.InputName(QStringLiteral("New Note"), QStringLiteral("Note Name:"), title, kind)) return;
    title = title.trimmed();
    if (title.isEmpty()) return;
    // Ignores letter case, so "plan" is refused when "Plan" exists, which is stricter than the
    // exact comparison in DuplicateNote.
    for (const QString& existing : ListNotes(folder.Location)) {
        if (existing.compare(title, Qt::CaseInsensitive) == 0) {
            FPrompter.Warn(kSameNote);
            return;
        }
    }
    // The extension is checked along with the title because both are encoded into one file name.
    if (!NameCanBeStored(title + QLatin1String(kNoteExtension), FPrompter)) return;
    const QString path = NoteFileName(folder.Location, title);
    if (!IsWritableFileName(path)) return;
    FView.AddListItem(title, true);
    // userpath already ends in a slash, so "Work/" and "Plan" give the caption "Work/Plan".
    FView.OpenNoteWindow(path, folder.userpath + title, kind);
}

void TNoteOperations::RenameNote(const TActualFolder& folder, const QString& title) {
    // The dialog opens with the current title; an unchanged answer ends the command further down.
    QString newTitle = title;
    bool kind = false;
    if (!FView.InputName(QStringLiteral("Rename File"), QStringLiteral("New Name:"), newTitle, kind)) return;
    if (newTitle == title || !IsValidName(newTitle)) return;
    const QString oldPath = NoteFileName(folder.Location, title);
    // The window works on the old path, so it has to close before the file is renamed. If it stays
    // open, nothing has been changed yet.
    if (!FView.CloseNoteWindow(oldPath)) return;
    // Never over another note; a clash is silent and changes nothing.
    if (RenameNoReplace(oldPath, NoteFileName(folder.Location, newTitle))) FView.RenameListItem(title, newTitle);
}

void TNoteOperations::DuplicateNote(const TActualFolder& folder, const QString& title) {
    QString answer = title;
    if (!FPrompter.AskText(QStringLiteral("New Note"), QStringLiteral("Note Name:"), answer)) return;
    answer = answer.trimmed();
    if (answer.isEmpty()) return;
    if (FolderContains(folder.Location, EncodedName(answer + QLatin1String(kNoteExtension)))) {
        FPrompter.Warn(kSameNote);
        return;
    }
    if (!NameCanBeStored(answer + QLatin1String(kNoteExtension), FPrompter)) return;
    const QString source = NoteFileName(folder.Location, title);
    // Writes pending edits to disk first, because the copy is taken from the file and not from the
    // window. The window may stay open.
    if (!FView.SaveNoteWindow(source)) return;
    QString error;
    // The encrypted bytes are copied unchanged; the copy stays in the same folder, so the same
    // password still opens it.
    if (!CopyFileSafely(source, NoteFileName(folder.Location, answer), true, &error)) {
        FPrompter.Warn(error);
        return;
    }
    FView.AddListItem(answer, false);
}

// Walks the titles from last to first, so the returned list is in reverse: if A, B and C all stay
// open, it holds C, B, A.
QStringList TNoteOperations::CloseFolderOpenedDocus(const TActualFolder& folder, const QStringList& titles) {
    QStringList stillOpen;
    for (qsizetype i = titles.size() - 1; i >= 0; --i)
        if (!FView.CloseNoteWindow(NoteFileName(folder.Location, titles[i]))) stillOpen << titles[i];
    FView.EnableDisableFormatTools();
    return stillOpen;
}

void TNoteOperations::DeleteNotes(const TActualFolder& folder, const QStringList& titles) {
    if (titles.isEmpty()) return;
    if (!FPrompter.Confirm(titles.size() == 1 ? QStringLiteral("Do you want to delete the selected document?")
                                              : QStringLiteral("Do you want to delete the selected documents")))
        return;
    // All windows are closed before any file is touched; titles whose window stayed open are
    // passed over in the loop.
    const QStringList stillOpen = CloseFolderOpenedDocus(folder, titles);
    QStringList failed;
    for (qsizetype i = titles.size() - 1; i >= 0; --i) {
        const QString& title = titles[i];
        // A window that kept unsaved changes keeps its note too.
        if (stillOpen.contains(title)) continue;
        const QString path = NoteFileName(folder.Location, title);
        // Notes already in the trash are destroyed, while notes elsewhere are moved there and can
        // still be recovered.
        if (folder.Kind == kindTrash) {
            ShredFile(path);
        } else if (!MoveToTrash(FNotebookFolder, path)) {
            // Skips the list update as well, so a note that did not move remains visible.
            failed << title;
            continue;
        }
        FView.RemoveListItem(title);
    }
    if (!failed.isEmpty())
        FPrompter.Warn(QStringLiteral("These Notes could not be moved to the Trash and were left where they were:\r\n") +
                       failed.join(QStringLiteral("\r\n")));
}

void TNoteOperations::NewFolder(const TActualFolder& folder) {
    QString name;
    const QString path = AskNewFolderPath(FView, FPrompter, QStringLiteral("New Folder"), folder.Location, name);
    if (path.isEmpty()) return;
    const QString cannotCreate = QStringLiteral("The folder %1 could not be created.").arg(name);
    // The parent's check file on disk decides whether it counts as protected.
    if (QFileInfo::exists(CheckFileOf(folder.Location))) {
        // A folder inside a protected one is protected too. It is prepared under
        // a hidden name and appears only with its check file in it, so no note
        // can ever land in it under the built-in pass phrase.
        const QString prepared = HiddenSiblingName(folder.Location);
        // A blank password stops here, before any directory is made, and leads to the same warning
        // as a failed mkdir.
        bool ok = !folder.FolderPassword.trimmed().isEmpty() && QDir().mkdir(prepared);
        if (ok) {
            try {
                WriteCheckFile(prepared, folder.FolderPassword);
                // The rename is the step that makes the folder visible, and it fails if the name
                // was taken in the meantime.
                ok = RenameNoReplace(prepared, path);
            } catch (const rtl::Exception&) {
                ok = false;
            }
            // Clears the half-prepared directory. The namespace is spelled out because the member
            // DeleteFolder would otherwise hide the free function.
            if (!ok) notebook::DeleteFolder(prepared);
        }
        if (!ok) {
            FPrompter.Warn(cannotCreate);
            return;
        }
    } else if (!QDir().mkdir(path)) {
        FPrompter.Warn(cannotCreate);
        return;
    }
    FView.PopulateAndExpand();
}

void TNoteOperations::RenameFolder(const TActualFolder& folder) {
    QString name = folder.Title;
    bool kind = false;
    if (!FView.InputName(QStringLiteral("Rename Folder"), QStringLiteral("New Name:"), name, kind)) return;
    if (name == folder.Title || !IsValidName(name)) return;
    const QString oldPath = WithoutTrailingDelimiter(folder.Location);
    // Keeps everything up to the last slash and replaces the rest: "/nb/Work" gives "/nb/" plus
    // the new encoded name. With a trailing slash left on, the new path would lie inside the old
    // folder.
    const QString newPath = oldPath.left(oldPath.lastIndexOf(u'/') + 1) + EncodedName(name);
    if (EntryExists(newPath)) {
        FPrompter.Warn(QStringLiteral("The folder name is invalid because a folder with the same name already exists!"));
        return;
    }
    // Open windows hold paths that may run through the folder, so they are closed before those
    // paths change.
    if (!FView.CloseAllChilds()) return;
    RenameNoReplace(oldPath, newPath);
    FView.PopulateTreeView();
}

void TNoteOperations::DeleteFolder(const TActualFolder& folder) {
    if (!QFileInfo(folder.Location).isDir()) {
        FPrompter.Warn(QStringLiteral("The Directory doesn't exists!"));
        return;
    }
    if (!FPrompter.Confirm(
            folder.HasChildren
                ? QStringLiteral("Are you sure you want to delete this folder and all its Notes and sub-folders?")
                : QStringLiteral("Are you sure you want to delete this folder and all its Notes?")))
        return;
    if (!FView.CloseAllChilds()) return;
    // Notes are rescued to the trash before anything is removed, including those in subfolders.
    const int failed = MoveFolderNotesToTrash(FNotebookFolder, folder.Location);
    if (failed > 0) {
        // Deleting the folder now would take those notes with it.
        FPrompter.Warn(QStringLiteral("%1 Notes could not be moved to the Trash, so the folder was not deleted.")
                           .arg(failed));
        // Some notes may already have moved before the failure, so the tree is read again.
        FView.PopulateTreeView();
        return;
    }
    // By now the notes have left, so this removes the directories and whatever other files they
    // hold.
    const bool deleted = notebook::DeleteFolder(folder.Location);
    FView.RemoveSelectedFolderNode();
    FView.ClearNoteList();
    if (!deleted &&
        FPrompter.Confirm(QStringLiteral("It was not possible to delete the directory.\r\n"
                                         "Do you want open the Folder to delete it manually?\r\n"
                                         "(The folder name is encrypted, so you will see it as a random mix of "
                                         "letters and numbers)")))
        FView.OpenFolderInFileManager(folder.Location);
}

void TNoteOperations::DropNotes(const TActualFolder& source, const TActualFolder& target, const QStringList& titles) {
    if (!target.Active || target.Kind != kindNoteFolder) return;
    // Lives outside the loop so that one "overwrite all" answer covers the remaining notes of this
    // drop.
    bool overwriteAll = false;
    int moved = 0, unknown = 0;
    QStringList failed;
    for (qsizetype i = titles.size() - 1; i >= 0; --i) {
        const QString& title = titles[i];
        const QString fileName = EncodedName(title + QLatin1String(kNoteExtension));
        const QString path = IncludeTrailingPathDelimiter(source.Location) + fileName;
        // The move reads the file on disk, so unsaved edits must be written first; a note that
        // cannot be saved is not moved.
        if (!FView.SaveNoteWindow(path)) {
            failed << title;
            continue;
        }
        const TMoveResult result =
            MoveNoteToFolder(source, target, fileName, static_cast<int>(titles.size()), title, overwriteAll);
        // Must stand before the switch, where break would leave only the switch and the drop would
        // go on. Notes moved earlier stay moved.
        if (result == TMoveResult::Cancelled) break;
        switch (result) {
            case TMoveResult::Moved:
                ++moved;
                FView.RemoveListItem(title);
                FView.CloseNoteWindow(path);
                break;
            case TMoveResult::UnknownPassword: ++unknown; break;
            case TMoveResult::Failed: failed << title; break;
            // Skipped notes are left in place and are not reported, since the user chose that.
            default: break;
        }
    }
    FView.EnableDisableFormatTools();
    // With one note moved and two of unknown password, the text starts with "2"; if none moved,
    // the general sentence is used.
    if (unknown > 0)
        FPrompter.Warn(moved == 0 ? QStringLiteral("The Notes could not be moved because its password is unknown!")
                                  : QString::number(unknown) +
                                        QStringLiteral(" Notes could not be moved because its password is unknown!"));
    if (!failed.isEmpty()) FPrompter.Warn(NotMovedText(failed));
}

// Decides in order: same place, password known, overwrite allowed. The target is written only
// after these, so Skipped, Cancelled and UnknownPassword leave both files as they were.
TMoveResult TNoteOperations::MoveNoteToFolder(const TActualFolder& source, const TActualFolder& target,
                                              const QString& fileName, int count, const QString& title,
                                              bool& overwriteAll) {
    const QString sourceFile = IncludeTrailingPathDelimiter(source.Location) + fileName;
    const QString targetFile = IncludeTrailingPathDelimiter(target.Location) + fileName;
    // Without this test the note would be copied onto itself and then shredded.
    if (sourceFile == targetFile) return TMoveResult::Skipped;
    QString sourcePassword = source.FolderPassword;
    // The trash has no folder password of its own, so the password is looked up for each note
    // file; any result but 1 counts as unknown.
    if (source.Kind == kindTrash && FindSessionPassword(sourceFile, sourcePassword, true, true) != 1)
        return TMoveResult::UnknownPassword;
    if (EntryExists(targetFile) && !overwriteAll) {
        // The second argument is true from two notes up, as a choice for all makes no sense for a
        // single one.
        switch (FView.AskOverwrite(title, count >= 2)) {
            case TOverwriteChoice::Cancel: return TMoveResult::Cancelled;
            case TOverwriteChoice::Skip: return TMoveResult::Skipped;
            case TOverwriteChoice::OverwriteAll: overwriteAll = true; break;
            case TOverwriteChoice::Overwrite: break;
        }
    }
    // Equal passwords need no decryption, so that case copies the encrypted bytes as they are.
    if (sourcePassword != target.FolderPassword) {
        // Written only once the note decrypted under its own password and was
        // encrypted under the target's.
        QByteArray cipher, plain, rewritten;
        if (!ReadWholeFile(sourceFile, cipher) || !DecryptFromBytes(cipher, sourcePassword, plain))
            return TMoveResult::Failed;
        const bool encrypted = EncryptToBytes(plain, target.FolderPassword, rewritten);
        // The readable text is wiped before the result is checked, so the failure return does not
        // leave it in memory either.
        Wipe(plain);
        if (!encrypted || !WriteFileSafely(targetFile, rewritten, true)) return TMoveResult::Failed;
    } else if (!CopyFileSafely(sourceFile, targetFile, true)) {
        return TMoveResult::Failed;
    }
    ShredFile(sourceFile);
    return TMoveResult::Moved;
}

}  // namespace notebook
