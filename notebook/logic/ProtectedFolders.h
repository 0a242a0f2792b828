#pragma once
// Protected folders: "New Password protected Folder..." and "Change Folder
// Password..." (set, change or remove the password of a note folder and its
// subfolders, or of the External Files folder), and the rewrite of every
// affected file.
//
// A folder is rewritten all or nothing. Every new file (note, external file,
// check file) is first written, flushed, into the hidden staging folder
// ".vk-staging" inside the folder; nothing in the folder itself has changed
// yet. Renaming the staging folder to ".vk-commit" is the one step that
// decides: before it, the folder is entirely under its old password (the old
// check file says which); after it, the folder is taken forward: the staged
// files are renamed over the old ones, the check file is replaced (or, with
// ".vk-nocheck" staged, removed), the old names of renamed external files are
// shredded, and ".vk-commit" goes. A killed process leaves one of the two
// folders behind; RecoverFolder resolves it without needing any password
// (".vk-staging": shred it, the old state stands; ".vk-commit": finish the
// rename), and RecoverNotebook does so for every folder of a notebook. The tree
// must run RecoverNotebook before it lists anything, so a leftover is never
// seen half-done. With subfolders, each folder is its own such step.
//
// A note is rewritten only after it decrypted under its folder's password; a
// note that does not (its folder's password was not entered, or the file is
// damaged) is moved to the trash, still encrypted as it was. No file is ever
// encrypted under a blank password.

#include <QString>
#include <QStringList>

#include "notebook/logic/CommandViews.h"
#include "notebook/logic/ProgramState.h"

namespace notebook {

class IPrompter;

// Names inside a folder that belong to an unfinished rewrite; never notes,
// external files or note folders.
inline constexpr const char* kStagingFolderName = ".vk-staging";
inline constexpr const char* kCommitFolderName = ".vk-commit";
// True for the hidden names the notebook's own file steps use (".vk-" first).
bool IsRewriteEntryName(const QString& name);

// Appends folder (with a trailing "/") and every subfolder below it, depth
// first, each with a trailing "/"; links and hidden rewrite folders are
// skipped. Returns the list's count; 0, adding nothing, when folder is missing.
int ListFolderTree(const QString& folder, QStringList& list);
// Appends the full paths of the files of folder and all its subfolders. With
// plainNames false a file is taken when its decoded name has the extension ext
// (".*" takes every file); with plainNames true (ext ".*") every file but the
// check file. Links and rewrite entries are skipped. Returns the number taken.
int CollectFiles(const QString& folder, const QString& ext, QStringList& list, bool plainNames);

// Resolves an unfinished rewrite of folder (see above) and shreds the hidden
// siblings of writes killed before their rename; true when anything was left.
bool RecoverFolder(const QString& folder);
// RecoverFolder for every folder of the notebook (links not followed); the
// number of folders resolved.
int RecoverNotebook(const QString& notebookFolder);

// The choices of TChangePasswordDialog: `one` the only entered password, `two` no
// password, `three` the password typed into `EP`.
enum class TFolderPasswordChoice { Current, Remove, Enter };

class IProtectedFoldersView : public virtual INoteWindows, public virtual INameDialogs, public virtual ITreeRebuild {
public:
    // The password dialog of the given kind (AskPassword); empty when cancelled.
    virtual QString AskPassword(int kind) = 0;
    // The same for a password about to protect a folder: typed twice, a
    // mismatch refused in the dialog (AskNewPassword).
    virtual QString AskNewPassword(int kind) { return AskPassword(kind); }
    // TChangePasswordDialog after init(hasPassword, 1); false on Cancel. entered is
    // the text of `EP` as typed.
    virtual bool AskFolderPassword(bool hasPassword, TFolderPasswordChoice& choice, QString& entered) = 0;
};

class TProtectedFolders {
public:
    TProtectedFolders(IProtectedFoldersView& view, IPrompter& prompter, QString notebookFolder);

    // "New Password protected Folder..." in folder (the root or a note folder).
    void CreateProtectedFolder(const TActualFolder& folder);
    // "Change Folder Password..." for a note folder (kind 1) or the External
    // Files folder (kind 3; kind 4 rewrites nothing).
    void ChangeFolderPassword(const TActualFolder& folder);

    // Rewrites every note of folder (and, withSubfolders, of its subfolders)
    // under newPassword, with check files to match. With checkOnly nothing is
    // written: false when a folder's password is unknown and the user cancels.
    // False also when a file could not be written (that folder keeps its old
    // password; the folders done before keep the new one) or newPassword is blank.
    bool ReEncryptFolder(const TActualFolder& folder, const QString& newPassword, bool withSubfolders,
                         bool checkOnly);
    // Rewrites the External Files folder: encrypted under newPassword with
    // encoded names, or, for an empty newPassword, plain under plain names.
    // folder.FolderPassword must open the folder's check file when it has one.
    // False when nothing could be changed.
    bool ReEncryptExternalFiles(const TActualFolder& folder, const QString& newPassword);

    static QString UnknownPasswordQuestion();

private:
    IProtectedFoldersView& FView;
    IPrompter& FPrompter;
    QString FNotebookFolder;
};

}  // namespace notebook
