/*
 * Carries out the commands on a notebook's External Files folder: import, open, export, rename and
 * delete, plus the shredding of temporary copies. Whether the folder is protected is decided by
 * the presence of its check file, and that answer selects both the name on disk and whether
 * content passes through encryption. Opening a protected file leaves a decrypted copy in the
 * temporary folder, which is recorded in a list shared with the owner and offered for shredding
 * later. Dialogs and list updates go through the view, warnings and yes/no questions through the
 * prompter.
 */
#include "notebook/logic/ExternalFiles.h"

#include <QFileInfo>

#include <utility>

#include "crypto/NoteCipher.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/ProtectedFolders.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/rtl/SysUtils.h"
#include "notebook/logic/NameChecks.h"

namespace notebook {

namespace {

// A name from the list (decoded from disk, so anything) that is one plain file
// name: it can neither climb out of a folder nor name one.
bool IsSingleName(const QString& name) {
    // A zero character is refused because system calls end a path there, so the file reached would
    // differ from the name that was checked.
    return !name.isEmpty() && name != u"."_qs && name != u".."_qs && !name.contains(u'/') &&
           !name.contains(QChar(u'\0'));
}

// Names an unprotected External Files folder cannot hold: its check file would
// lock the folder, and the hidden ".vk-" names belong to unfinished writes.
bool IsReservedPlainName(const QString& name) {
    return name == QLatin1String(kCheckFileName) || IsRewriteEntryName(name);
}

const QString kCannotRename = QStringLiteral(
    "The file cannot be renamed because either the new name is too long or it uses invalid characters!");

}  // namespace

// The list stays null until the first file is recorded, so readers must test the pointer before
// using it.
void RememberTempFile(std::unique_ptr<QStringList>& list, const QString& fileName) {
    if (!list) list = std::make_unique<QStringList>();
    list->append(fileName);
}

// Gives the same warning whatever made the rename fail; false means the prompter has already told
// the user.
bool RenameFileChecked(const QString& oldName, const QString& newName, IPrompter& prompter) {
    if (RenameNoReplace(oldName, newName)) return true;
    prompter.Warn(kCannotRename);
    return false;
}

// Maps the name shown in the list to the name on disk. Paths built from list names must go through
// the same mapping, or a protected folder's files would not be found.
QString ExternalStoredName(const QString& name, bool protectedFolder) {
    return protectedFolder ? EncodedName(name) : name;
}

// openedTempFiles and lastFolder are held by reference, so their owner must outlive this object
// and sees what is changed here, including a list created later. The trailing delimiter on
// FExtFolder lets names be appended to it directly.
TExternalFiles::TExternalFiles(IExternalFilesView& view, IPrompter& prompter, QString extFolder,
                               std::unique_ptr<QStringList>& openedTempFiles, QString& lastFolder)
    : FView(view),
      FPrompter(prompter),
      FExtFolder(IncludeTrailingPathDelimiter(extFolder)),
      FOpenedTempFiles(openedTempFiles),
      FLastFolder(lastFolder) {}

// Looks at the disk on each call rather than caching, so the answer follows a check file that
// appears or disappears between commands.
bool TExternalFiles::IsProtected() const { return QFileInfo::exists(CheckFileOf(FExtFolder)); }

void TExternalFiles::ImportExternal(TActualFolder& folder) {
    if (folder.Kind == kindExternalLocked) {
        if (!FView.GetPassword()) return;
        // Started again as the open folder when the entered password opens it;
        // never a second question.
        QString password;
        // The password is looked up only while the check file exists; otherwise it stays empty and
        // the import goes on as for an unprotected folder.
        if (IsProtected() && FindSessionPassword(CheckFileOf(FExtFolder), password, false, true) != 1) return;
        // folder belongs to the caller, so it stays marked open with its password even when no
        // files are chosen afterwards.
        folder.Kind = kindExternalOpen;
        folder.FolderPassword = password;
    }
    const QStringList files = FView.ChooseFilesToImport();
    if (files.isEmpty()) return;
    // The first file that fails, or whose overwrite is declined, ends the run. Files imported
    // before it stay, which is why the list is refreshed in either case.
    for (const QString& file : files)
        if (!ImportExternalFile(file, folder.FolderPassword)) break;
    FView.RefreshList();
}

bool TExternalFiles::ImportExternalFile(const QString& fileName, const QString& folderPassword) {
    const bool isProtected = IsProtected();
    const QString name = QFileInfo(fileName).fileName();
    QString target;
    if (isProtected) {
        const qsizetype dot = name.lastIndexOf(u'.');
        // Only the part before the last dot is cut to 80 characters, so the extension survives:
        // 100 letters plus ".txt" become 80 letters plus ".txt", 84 in all. A name without a dot
        // is simply cut to 80.
        const QString stored = (dot < 0 ? name : name.left(dot)).left(80) + (dot < 0 ? QString() : name.mid(dot));
        if (!NameCanBeStored(stored, FPrompter)) return false;
        target = FExtFolder + EncodedName(stored);
    } else {
        if (IsReservedPlainName(name)) {
            FPrompter.Warn(QStringLiteral("The file %1 cannot be imported under its name; rename it first.").arg(name));
            return false;
        }
        target = FExtFolder + name;
    }
    if (EntryExists(target) &&
        !FPrompter.Confirm(name + QStringLiteral(" already exists, do you want to overwrite it?")))
        return false;
    QByteArray content, stored;
    if (!ReadWholeFile(fileName, content)) {
        FPrompter.Warn(QStringLiteral("The file %1 could not be read.").arg(fileName));
        return false;
    }
    if (isProtected) {
        // Nothing is stored under a blank or unknown password.
        const bool encrypted = EncryptToBytes(content, folderPassword, stored);
        // Wiped before the result is looked at, so the plain content does not linger in this
        // buffer when encryption fails.
        Wipe(content);
        if (!encrypted) {
            FPrompter.Warn(QStringLiteral("The file %1 could not be encrypted with the folder's password; it was "
                                          "not imported.")
                               .arg(name));
            return false;
        }
    } else {
        stored = std::move(content);
    }
    QString error;
    const bool written = WriteFileShreddingOld(target, stored, &error);
    // For an unprotected folder this buffer holds the plain content, so it is wiped whether or not
    // the write succeeded.
    Wipe(stored);
    if (!written) FPrompter.Warn(error);
    return written;
}

// An unprotected file is opened in place, while a protected one is decrypted into a temporary copy
// and that copy is opened. If reading or decrypting fails, nothing is opened.
void TExternalFiles::OpenExternal(const TActualFolder& folder, const QString& name) {
    if (!IsSingleName(name)) return;
    if (!IsProtected()) {
        FView.ShellOpen(FExtFolder + name);
        return;
    }
    QByteArray cipher, plain;
    if (!ReadWholeFile(FExtFolder + EncodedName(name), cipher) ||
        !DecryptFromBytes(cipher, folder.FolderPassword, plain))
        return;
    QString temp;
    try {
        const QString tempFolder = GetTempFolder();
        // The copy takes the file's own name, else "1" + name, "2" + name...; the
        // exclusive creation is what claims a name.
        for (int n = 0; n < 1000; ++n) {
            const QString candidate = tempFolder + (n == 0 ? QString() : QString::number(n)) + name;
            if (CreateFileExclusively(candidate, plain)) {
                temp = candidate;
                break;
            }
            // With no entry of that name present, the failure was not a name clash, so trying
            // "1a.txt" after "a.txt" would not help and the loop stops.
            if (!EntryExists(candidate)) break;
        }
    } catch (const rtl::Exception& e) {
        FPrompter.Warn(QString::fromUtf8(e.what()));
    }
    // Placed after the catch so that the decrypted bytes are wiped on the exception path as well.
    Wipe(plain);
    if (temp.isEmpty()) return;
    // Recorded before the file is handed to the shell, so the decrypted copy is already known to
    // the later shredding offer.
    RememberTempFile(FOpenedTempFiles, temp);
    FView.ShellOpen(temp);
}

void TExternalFiles::ExportExternal(const TActualFolder& folder, const QStringList& names) {
    const QString chosen = FView.BrowseForFolder(QStringLiteral("Select a Folder"), FLastFolder);
    if (chosen.isEmpty()) return;
    FLastFolder = IncludeTrailingPathDelimiter(chosen);
    const bool isProtected = IsProtected();
    bool overwriteAll = false;
    // Goes from the last name to the first. A failed file is reported and the next one is tried,
    // whereas Cancel ends the run and leaves the files already exported in place.
    for (qsizetype i = names.size() - 1; i >= 0; --i) {
        const QString& item = names[i];
        if (!IsSingleName(item)) continue;
        const QString source = IncludeTrailingPathDelimiter(folder.Location) + ExternalStoredName(item, isProtected);
        const QString target = JoinPath(FLastFolder, item);
        if (EntryExists(target) && !overwriteAll) {
            const TOverwriteChoice choice = FView.AskOverwrite(item, names.size() >= 2);
            if (choice == TOverwriteChoice::Cancel) return;
            if (choice == TOverwriteChoice::Skip) continue;
            // Holds for the rest of this call only; the next export asks again.
            if (choice == TOverwriteChoice::OverwriteAll) overwriteAll = true;
        }
        QString error;
        if (isProtected) {
            if (folder.FolderPassword.isEmpty()) return;
            try {
                // Writes the target only when the file decrypted.
                crypto::DecryptNoteFile(FsPath(source), FsPath(target), folder.FolderPassword.toStdU16String());
            } catch (const rtl::Exception& e) {
                error = QString::fromUtf8(e.what());
            }
        } else {
            CopyFileSafely(source, target, true, &error);
        }
        if (!error.isEmpty()) FPrompter.Warn(error);
    }
}

void TExternalFiles::RenameExternal(const TActualFolder& folder, const QString& name) {
    const bool isProtected = IsProtected();
    const QString base = IncludeTrailingPathDelimiter(folder.Location);
    QString newName = name;
    // Passing false hides the dialog's "Kind" choice, which has no meaning for external files.
    bool kind = false;
    if (!FView.InputName(QStringLiteral("Rename File"), QStringLiteral("New Name:"), newName, kind)) return;
    if (newName == name || !IsValidName(newName)) return;
    if (!isProtected && IsReservedPlainName(newName)) {
        FPrompter.Warn(kCannotRename);
        return;
    }
    RenameFileChecked(base + ExternalStoredName(name, isProtected), base + ExternalStoredName(newName, isProtected),
                      FPrompter);
    FView.RenameListItem(name, newName);
}

void TExternalFiles::DeleteExternal(const TActualFolder& folder, const QStringList& names) {
    if (names.isEmpty()) return;
    if (!FPrompter.Confirm((names.size() == 1 ? QStringLiteral("Do you want to delete the selected file?")
                                              : QStringLiteral("Do you want to delete the selected files")) +
                           QStringLiteral("\rWARNING: External files cannot be recovered after its deletion, "
                                          "because they ARE NOT moved to the Trash")))
        return;
    const bool isProtected = IsProtected();
    const QString base = IncludeTrailingPathDelimiter(folder.Location);
    // Closing a window can save its file, so the windows are closed before the shredding starts.
    // In the opposite order, a save could write a file again after it was shredded.
    for (qsizetype i = names.size() - 1; i >= 0; --i) FView.CloseNoteWindow(base + ExternalStoredName(names[i], isProtected));
    FView.EnableDisableFormatTools();
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        if (IsSingleName(names[i])) ShredFile(base + ExternalStoredName(names[i], isProtected));
    for (const QString& name : names) FView.RemoveListItem(name);
}

// True only when the user turns the dialog down; false when there was nothing to offer or the
// ticked files have been processed. The list itself is not emptied here.
bool TExternalFiles::OfferTempFilesForShredding() {
    if (!FOpenedTempFiles || FOpenedTempFiles->isEmpty()) return false;
    QStringList names;
    for (const QString& file : *FOpenedTempFiles) names << QFileInfo(file).fileName();
    // Ticks and file names are matched by position with the list of temporary files, and every
    // file starts out ticked.
    QList<bool> checked(names.size(), true);
    if (!FView.ShowTempFiles(names, checked)) return true;
    for (qsizetype i = 0; i < FOpenedTempFiles->size() && i < checked.size(); ++i)
        if (checked[i]) ShredFile(FOpenedTempFiles->at(i));
    return false;
}

}  // namespace notebook
