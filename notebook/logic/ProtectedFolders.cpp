/*
 * Creates password-protected folders and moves existing ones from one password to another, so that
 * a run cut short can be finished or undone folder by folder. New content is first written to a
 * staging folder; one rename turns that into the commit folder, and RollForward then moves its
 * files over the old ones. Until that rename the old files stand, and after it the new ones do.
 * RecoverFolder, which each rewrite runs first, discards a staging folder and finishes a commit
 * folder. ChangeFolderPassword picks the password and hands over to ReEncryptFolder for notes or
 * ReEncryptExternalFiles for external files.
 */
#include "notebook/logic/ProtectedFolders.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include "notebook/logic/NoteOperations.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/Trash.h"
#include "platform/rtl/SysUtils.h"
#include "notebook/logic/NameChecks.h"

namespace notebook {

namespace {

// Inside a staging or commit folder: "remove the check file" and the old names
// to shred once the new files are in place.
constexpr const char* kNoCheckMarker = ".vk-nocheck";
constexpr const char* kRemoveList = ".vk-remove";

// Hidden entries must be listed, because the markers start with a dot and rmdir cannot remove a
// folder that still holds one.
QFileInfoList Entries(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
}

bool IsRealFolder(const QFileInfo& e) { return e.isDir() && !e.isSymLink(); }

// Compares from the last dot, case included: "plan.old.vkt" has the extension ".vkt", and a name
// with no dot matches only ".*".
bool HasExtension(const QString& decodedName, const QString& ext) {
    if (ext == u".*"_qs) return true;
    const qsizetype dot = decodedName.lastIndexOf(u'.');
    return dot >= 0 && decodedName.mid(dot) == ext;
}

// Note files directly in folder.
QStringList NotesIn(const QString& folder) {
    QStringList notes;
    const QString base = IncludeTrailingPathDelimiter(folder);
    for (const QFileInfo& e : Entries(folder)) {
        if (e.isDir() || e.isSymLink() || IsRewriteEntryName(e.fileName())) continue;
        if (HasExtension(DecodedName(e.fileName()), u".vkt"_qs)) notes << base + e.fileName();
    }
    return notes;
}

// Shreds every file of a staging folder and removes it.
void DiscardFolder(const QString& folder) {
    for (const QFileInfo& e : Entries(folder)) ShredFile(e.filePath());
    QDir().rmdir(folder);
}

// Takes a committed rewrite of folder forward; false (to be resumed later) when
// a step failed.
bool RollForward(const QString& folder) {
    // Can be run again after a stop part way: a file already moved is no longer in the commit
    // folder, and each marker is removed only after its step has run.
    const QString base = IncludeTrailingPathDelimiter(folder);
    const QString commit = base + QLatin1String(kCommitFolderName) + u'/';
    for (const QFileInfo& e : Entries(commit)) {
        const QString name = e.fileName();
        // The two markers also start with ".vk-", so this test has to come before the next one,
        // which would shred them.
        if (name == QLatin1String(kNoCheckMarker) || name == QLatin1String(kRemoveList)) continue;
        if (IsRewriteEntryName(name)) {  // a sibling a killed write left behind
            ShredFile(e.filePath());
            continue;
        }
        if (::rename(QFile::encodeName(e.filePath()).constData(), QFile::encodeName(base + name).constData()) != 0)
            return false;
    }
    SyncFolder(base);
    if (QFileInfo::exists(commit + QLatin1String(kNoCheckMarker))) {
        QFile::remove(CheckFileOf(base));
        QFile::remove(commit + QLatin1String(kNoCheckMarker));
    }
    QByteArray list;
    // Old names are shredded only now, when the new files are in place, so a stop during the moves
    // costs no content.
    if (ReadWholeFile(commit + QLatin1String(kRemoveList), list)) {
        for (const QByteArray& name : list.split('\0'))
            if (!name.isEmpty()) ShredFile(base + QString::fromUtf8(name));
        QFile::remove(commit + QLatin1String(kRemoveList));
    }
    const bool done = QDir().rmdir(commit);
    SyncFolder(base);
    return done;
}

// One folder's rewrite: new files are staged, then committed in one rename.
class TFolderRewrite {
public:
    explicit TFolderRewrite(const QString& folder)
        : FFolder(IncludeTrailingPathDelimiter(folder)), FStaging(FFolder + QLatin1String(kStagingFolderName) + u'/') {}
    TFolderRewrite(const TFolderRewrite&) = delete;
    TFolderRewrite& operator=(const TFolderRewrite&) = delete;
    ~TFolderRewrite() {
        // FOpen is true from a successful Begin until the rename in Commit, so an early return in
        // the caller discards the staged files here.
        if (FOpen) DiscardFolder(FStaging);
    }

    bool Begin(QString& error) {
        // Leftovers of an earlier run are resolved first, because mkdir fails if the staging
        // folder already exists.
        RecoverFolder(FFolder);
        if (::mkdir(QFile::encodeName(FStaging).constData(), 0700) != 0) {
            error = QStringLiteral("Cannot create a folder in %1").arg(FFolder);
            return false;
        }
        FOpen = true;
        return true;
    }
    bool Stage(const QString& name, const QByteArray& content, QString& error) {
        return WriteFileSafely(FStaging + name, content, false, &error);
    }
    // The folder's check file after the rewrite: under password, or none when empty.
    bool StageCheckFile(const QString& password, QString& error) {
        // An empty password stages a marker instead of a check file, and RollForward then deletes
        // the folder's existing one.
        if (password.isEmpty()) return Stage(QLatin1String(kNoCheckMarker), QByteArray(), error);
        try {
            WriteCheckFile(FStaging, password);
            return true;
        } catch (const rtl::Exception& e) {
            error = QString::fromUtf8(e.what());
            return false;
        }
    }
    // An old name to shred once the new files are in place.
    void RemoveAfter(const QString& name) { FRemove << name; }

    bool Commit(QString& error) {
        if (!FRemove.isEmpty()) {
            QByteArray list;
            // Each name ends with a zero byte, which no file name can contain, so RollForward can
            // split the list without escaping.
            for (const QString& name : FRemove) list += name.toUtf8() + '\0';
            if (!Stage(QLatin1String(kRemoveList), list, error)) return false;
        }
        SyncFolder(FStaging);
        const QString commit = FFolder + QLatin1String(kCommitFolderName);
        // This rename decides the outcome. It fails if an unfinished commit folder with files in
        // it is still there, so two rewrites never mix, and the destructor then discards the
        // staging folder.
        if (::rename(QFile::encodeName(FStaging).constData(), QFile::encodeName(commit).constData()) != 0) {
            error = QStringLiteral("Cannot write in %1").arg(FFolder);
            return false;
        }
        FOpen = false;
        SyncFolder(FFolder);
        // Past this point the new state stands; an unfinished step is finished
        // by the next RecoverFolder.
        RollForward(FFolder);
        return true;
    }

private:
    QString FFolder, FStaging;
    QStringList FRemove;
    bool FOpen = false;
};

QString ErrorText(const QString& detail) {
    return QStringLiteral("The folder could not be rewritten; it keeps its previous password.\r\n") + detail;
}

}  // namespace

// The note and folder listings here skip such names, and ReEncryptExternalFiles refuses to give
// one to a user's file, since recovery may shred it.
bool IsRewriteEntryName(const QString& name) { return name.startsWith(u".vk-"_qs); }

namespace {
// folder may be an element of list, as in RecoverNotebook, so it is read once, before the first
// append that could move the elements. A parent is listed before its subfolders.
void ListSubfolders(const QString& folder, QStringList& list) {
    for (const QFileInfo& e : Entries(folder)) {
        if (!IsRealFolder(e) || IsRewriteEntryName(e.fileName())) continue;
        const QString sub = IncludeTrailingPathDelimiter(e.filePath());
        list << sub;
        ListSubfolders(sub, list);
    }
}
}  // namespace

int ListFolderTree(const QString& folder, QStringList& list) {
    const QFileInfo info(folder);
    if (!info.isDir()) return 0;
    list << IncludeTrailingPathDelimiter(folder);
    ListSubfolders(IncludeTrailingPathDelimiter(folder), list);
    return static_cast<int>(list.size());
}

// Walks the subfolders too and returns how many files this call added, whatever list held before.
// With plainNames, ext is ignored and the check file is left out; without it, ext is tested on the
// decoded name. Links and rewrite entries are passed over either way.
int CollectFiles(const QString& folder, const QString& ext, QStringList& list, bool plainNames) {
    int taken = 0;
    const QString base = IncludeTrailingPathDelimiter(folder);
    for (const QFileInfo& e : Entries(base)) {
        const QString name = e.fileName();
        if (IsRewriteEntryName(name) || e.isSymLink()) continue;
        if (e.isDir()) {
            taken += CollectFiles(base + name, ext, list, plainNames);
            continue;
        }
        const bool take = plainNames ? name != QLatin1String(kCheckFileName) : HasExtension(DecodedName(name), ext);
        if (!take) continue;
        list << base + name;
        ++taken;
    }
    return taken;
}

// The commit folder is dealt with first: its presence means the rename in Commit took place, so
// its files are the valid ones and are moved into place. A staging folder was never committed, so
// it is thrown away and the old files stay. The result tells that something was found, not that
// RollForward could finish it.
bool RecoverFolder(const QString& folder) {
    const QString base = IncludeTrailingPathDelimiter(folder);
    bool found = false;
    if (QFileInfo(base + QLatin1String(kCommitFolderName)).isDir()) {
        RollForward(base);
        found = true;
    }
    const QString staging = base + QLatin1String(kStagingFolderName);
    if (QFileInfo(staging).isDir()) {
        DiscardFolder(staging);
        found = true;
    }
    // Files and folders being prepared when a run was killed, before their rename.
    for (const QFileInfo& e : Entries(base)) {
        if (!IsRewriteEntryName(e.fileName()) || !e.fileName().endsWith(u".tmp"_qs)) continue;
        if (IsRealFolder(e)) DiscardFolder(e.filePath());
        else ShredFile(e.filePath());
        found = true;
    }
    if (found) SyncFolder(base);
    return found;
}

int RecoverNotebook(const QString& notebookFolder) {
    if (!QFileInfo(notebookFolder).isDir()) return 0;
    QStringList folders{IncludeTrailingPathDelimiter(notebookFolder)};
    ListSubfolders(folders.front(), folders);
    int resolved = 0;
    for (const QString& f : folders)
        if (RecoverFolder(f)) ++resolved;
    return resolved;
}

// ---------------------------------------------------------------------------

TProtectedFolders::TProtectedFolders(IProtectedFoldersView& view, IPrompter& prompter, QString notebookFolder)
    : FView(view), FPrompter(prompter), FNotebookFolder(std::move(notebookFolder)) {}

QString TProtectedFolders::UnknownPasswordQuestion() {
    return QStringLiteral(
        "Some document/s in subfolder/s use an unkown password.\r"
        "Either cancel now and enter that password (menu Edit->Enter Password) before trying again orclick OK to "
        "continue.\r"
        "In such case all files with an unkwnon password will be moved to the Trash");
}

// The check file written near the end is what marks the folder as protected: without one,
// ReEncryptFolder takes a folder to be under kBuiltInPassPhrase.
void TProtectedFolders::CreateProtectedFolder(const TActualFolder& folder) {
    QString name;
    const QString path =
        AskNewFolderPath(FView, FPrompter, QStringLiteral("New Encrypted Folder"), folder.Location, name);
    if (path.isEmpty()) return;
    if (!QDir().mkdir(path)) {
        FPrompter.Warn(QStringLiteral("The folder %1 could not be created.").arg(name));
        return;
    }
    QString password;
    if (SessionPasswords && SessionPasswords->size() == 1 &&
        FPrompter.Confirm(QStringLiteral("Do you want to use the current password?")))
        password = SessionPasswords->front();
    else
        password = FView.AskNewPassword(0);
    // Cancelled: the folder stays, unprotected.
    if (password.trimmed().isEmpty()) return;
    AddSessionPassword(password);
    try {
        WriteCheckFile(path, password);
    } catch (const rtl::Exception& e) {
        FPrompter.Warn(QString::fromUtf8(e.what()));
        return;
    }
    FView.PopulateAndExpand();
}

void TProtectedFolders::ChangeFolderPassword(const TActualFolder& folder) {
    const bool external = folder.Kind == kindExternalOpen || folder.Kind == kindExternalLocked;
    if (!external && folder.Kind != kindNoteFolder) return;
    // A note folder without a password of its own is under kBuiltInPassPhrase; an external folder
    // without one has an empty FolderPassword.
    const bool hasPassword = external ? !folder.FolderPassword.isEmpty() : folder.FolderPassword != kBuiltInPassPhrase;
    const bool hasSubfolders = !external && HasSubfolders(folder.Location);
    TFolderPasswordChoice choice = TFolderPasswordChoice::Enter;
    QString entered;
    if (!FView.AskFolderPassword(hasPassword, choice, entered)) return;
    if (!FView.CloseAllChilds()) return;
    QString password;
    switch (choice) {
        case TFolderPasswordChoice::Current:
            if (SessionPasswords && !SessionPasswords->isEmpty()) password = SessionPasswords->front();
            break;
        case TFolderPasswordChoice::Remove:
            // Removing the password from a note folder still leaves its notes encrypted, under the
            // built-in phrase; external files go back to plain content.
            password = external ? QString() : kBuiltInPassPhrase;
            break;
        case TFolderPasswordChoice::Enter:
            password = entered.trimmed();
            break;
    }
    const bool removal = external && choice == TFolderPasswordChoice::Remove;
    // Nothing is ever encrypted under a blank password.
    if (!removal && password.isEmpty()) {
        FPrompter.Warn(QStringLiteral("No password was given; nothing was changed."));
        return;
    }
    if (choice == TFolderPasswordChoice::Enter) {
        const QString refusal = PasswordRefusal(password);
        if (!refusal.isEmpty()) {
            FPrompter.Warn(refusal);
            return;
        }
        AddSessionPassword(password);
    }
    if (!external) {
        // With subfolders, a first pass with checkOnly asks about unknown passwords and writes
        // nothing; the second pass does the work only if the first returned true.
        if (!hasSubfolders || ReEncryptFolder(folder, password, true, true))
            ReEncryptFolder(folder, password, hasSubfolders, false);
    } else if (folder.Kind == kindExternalOpen) {
        ReEncryptExternalFiles(folder, password);
    }
    FView.PopulateTreeView();
}

// Commits one folder at a time: if the third of five folders fails, the first two stay under the
// new password and the last three are left as they were.
bool TProtectedFolders::ReEncryptFolder(const TActualFolder& folder, const QString& newPassword, bool withSubfolders,
                                        bool checkOnly) {
    if (newPassword.trimmed().isEmpty()) return false;
    QStringList folders;
    if (withSubfolders) ListFolderTree(folder.Location, folders);
    else if (QFileInfo(folder.Location).isDir()) folders << IncludeTrailingPathDelimiter(folder.Location);
    if (folders.isEmpty()) return false;
    // Recovery comes before the passwords are looked up, since finishing a commit can replace or
    // remove a check file. A check-only pass leaves it out and changes no file.
    if (!checkOnly)
        for (const QString& f : folders) RecoverFolder(f);

    // Each folder's current password, from its check file; empty when unknown.
    QStringList passwords;
    for (const QString& f : folders) {
        QString password = kBuiltInPassPhrase;
        // No check file means the built-in phrase. Where there is one, any result but 1 counts as
        // unknown and is recorded as an empty string.
        if (QFileInfo::exists(CheckFileOf(f)) && FindSessionPassword(CheckFileOf(f), password, false, true) != 1)
            password.clear();
        // The first unknown folder settles the check: one question covers them all, and its answer
        // is the result.
        if (password.isEmpty() && checkOnly) return FPrompter.Confirm(UnknownPasswordQuestion());
        passwords << password;
    }
    if (checkOnly) return true;

    // The built-in phrase gets no check file; an empty newCheck makes the rewrite remove the one
    // that is there.
    const QString newCheck = newPassword == kBuiltInPassPhrase ? QString() : newPassword;
    int damaged = 0;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        // Example: going to "b" with folders under "a", "b" and an unknown password, the second is
        // passed over and the others are rewritten. The empty string of the unknown one cannot
        // equal newPassword, which was tested for blanks above.
        const QString& oldPassword = passwords[i];
        // Already under the new password, check file included.
        if (oldPassword == newPassword) continue;
        TFolderRewrite rewrite(folders[i]);
        QString error;
        if (!rewrite.Begin(error)) {
            FPrompter.Warn(ErrorText(error));
            return false;
        }
        // Notes to be trashed are only collected here and moved after Commit, so a failure before
        // that leaves them where they are.
        QStringList toTrash;
        for (const QString& note : NotesIn(folders[i])) {
            QByteArray cipher, plain, rewritten;
            if (oldPassword.isEmpty()) {
                toTrash << note;
                continue;
            }
            if (!ReadWholeFile(note, cipher)) {
                FPrompter.Warn(ErrorText(QStringLiteral("Cannot read ") + note));
                return false;
            }
            if (!DecryptFromBytes(cipher, oldPassword, plain)) {
                // Damaged, or under a password other than its folder's: never written over.
                toTrash << note;
                ++damaged;
                continue;
            }
            const bool encrypted = EncryptToBytes(plain, newPassword, rewritten);
            // Wiped before the result is tested, so the error return below is covered too.
            Wipe(plain);
            if (!encrypted) error = QStringLiteral("A Note could not be encrypted.");
            if (!encrypted || !rewrite.Stage(QFileInfo(note).fileName(), rewritten, error)) {
                FPrompter.Warn(ErrorText(error));
                return false;
            }
        }
        if (!rewrite.StageCheckFile(newCheck, error) || !rewrite.Commit(error)) {
            FPrompter.Warn(ErrorText(error));
            return false;
        }
        for (const QString& note : toTrash) MoveToTrash(FNotebookFolder, note);
    }
    if (damaged > 0)
        FPrompter.Warn(QStringLiteral("%1 Notes did not open with their folder's password and were moved to the Trash.")
                           .arg(damaged));
    return true;
}

// An empty newPassword removes the protection. Plain to password encrypts content and encodes
// names; password to password rewrites content and keeps names; password to none decrypts content
// and decodes names; plain to none returns at once.
bool TProtectedFolders::ReEncryptExternalFiles(const TActualFolder& folder, const QString& newPassword) {
    const QString base = IncludeTrailingPathDelimiter(folder.Location);
    RecoverFolder(base);
    // Read after the recovery, which may have put a check file in place or removed it.
    const bool wasProtected = QFileInfo::exists(CheckFileOf(base));
    const bool willProtect = !newPassword.isEmpty();
    if (!wasProtected && !willProtect) return true;
    if (willProtect && newPassword.trimmed().isEmpty()) return false;
    const QString oldPassword = folder.FolderPassword;
    // A wrong old password would make the files look damaged, so it is tested against the check
    // file first.
    if (wasProtected && !CheckFilePasswordOK(oldPassword, CheckFileOf(base))) {
        FPrompter.Warn(QStringLiteral("The password of the External Files folder is unknown; nothing was changed."));
        return false;
    }

    // The new name of every file, checked before anything is written.
    QStringList names, targets;
    for (const QFileInfo& e : Entries(base)) {
        const QString name = e.fileName();
        if (e.isDir() || e.isSymLink() || IsRewriteEntryName(name) || name == QLatin1String(kCheckFileName)) continue;
        QString target = name;
        // Only names the encoding gives back unchanged can be protected; any
        // other would come back as another name that no longer opens.
        const bool encodable = !(willProtect && !wasProtected) || NameSurvivesEncoding(name);
        if (willProtect && !wasProtected) target = EncodedName(name);
        else if (!willProtect && wasProtected) target = DecodedName(name);
        // The length is counted in bytes as stored on disk, where 255 is the usual Linux limit for
        // one name. Example: 128 letters of two bytes each make 256 and are refused.
        if (!encodable || target.isEmpty() || target == u"."_qs || target == u".."_qs || target.contains(u'/') ||
            target.contains(QChar(u'\0')) || QFile::encodeName(target).size() > 255 || IsRewriteEntryName(target) ||
            target == QLatin1String(kCheckFileName)) {
            FPrompter.Warn(QStringLiteral("The file %1 cannot be stored under the new protection; rename it first. "
                                          "Nothing was changed.")
                               .arg(wasProtected ? DecodedName(name) : name));
            return false;
        }
        names << name;
        targets << target;
    }

    TFolderRewrite rewrite(base);
    QString error;
    if (!rewrite.Begin(error)) {
        FPrompter.Warn(ErrorText(error));
        return false;
    }
    QStringList skipped;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QByteArray stored, content, rewritten;
        if (!ReadWholeFile(base + names[i], stored)) {
            FPrompter.Warn(ErrorText(QStringLiteral("Cannot read ") + names[i]));
            return false;
        }
        if (wasProtected) {
            // A skipped file keeps its old content and name while the others move on; it is
            // reported after the commit.
            if (!DecryptFromBytes(stored, oldPassword, content)) {
                // Damaged: left exactly as it is.
                skipped << DecodedName(names[i]);
                continue;
            }
        } else {
            content = stored;
        }
        bool ok = true;
        if (willProtect) {
            ok = EncryptToBytes(content, newPassword, rewritten);
            if (!ok) error = QStringLiteral("A file could not be encrypted.");
        } else {
            rewritten = content;
        }
        Wipe(content);
        ok = ok && rewrite.Stage(targets[i], rewritten, error);
        Wipe(rewritten);
        if (!ok) {
            FPrompter.Warn(ErrorText(error));
            return false;
        }
        // A file that gets a new name is not replaced by the rename, so its old name must be
        // shredded. Example: if "a" becomes "b" while "b" becomes "c", "a" is listed but "b" is
        // not, since shredding it would destroy the new file.
        if (targets[i] != names[i] && !targets.contains(names[i])) rewrite.RemoveAfter(names[i]);
    }
    if (!rewrite.StageCheckFile(newPassword, error) || !rewrite.Commit(error)) {
        FPrompter.Warn(ErrorText(error));
        return false;
    }
    if (!skipped.isEmpty())
        FPrompter.Warn(QStringLiteral("These files did not open with the folder's password and were left as they "
                                      "were:\r\n") +
                       skipped.join(QStringLiteral("\r\n")));
    return true;
}

}  // namespace notebook
