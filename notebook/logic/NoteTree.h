#pragma once
// The notebook tree and the note list without widgets: which note folders a
// notebook folder shows (protected ones only while an entered password opens
// their check file), which notes and external files a folder lists, and what a
// selected tree node means (the TActualFolder and the commands it enables).
// TMainForm turns the results into tree and list items; tests drive these
// functions on temporary folders.
//
// Folder names are stored encoded; the tree shows them decoded. Folder paths
// end with "/", while the user-visible folder path (userpath) keeps "\" after
// each display name, as note captions show it.

#include <QString>
#include <QStringList>

#include <vector>

#include "notebook/logic/global.h"

namespace notebook {

// Images of the tree's nodes; the top-level nodes are told apart by them.
enum : int {
    imgFolder = 0, imgFolderOpen = 1, imgProtected = 2, imgProtectedOpen = 3, imgTrash = 4,
    imgExternal = 5, imgExternalOpen = 6, imgPasswordManager = 7, imgCalendar = 8, imgContacts = 9,
    imgTasks = 10
};

// The note file extension, part of the encoded name.
inline constexpr const char* kNoteExtension = ".vkt";

// One note folder found on disk, with the note folders below it.
struct TFolderNode {
    QString Text;         // decoded name
    QString EncodedName;  // as on disk
    bool Protected = false;
    std::vector<TFolderNode> Children;
};

// True for the six fixed folders of a notebook (compared exactly).
bool IsFixedFolderName(const QString& name);
// The note folders in folder (enumeration order), recursively. Skips "."-names,
// files, the fixed folders, and protected folders whose password is not entered
// (with everything below them). False when folder does not exist.
bool ListNoteFolders(const QString& folder, std::vector<TFolderNode>& out);
// Titles of the notes in folder: decoded names ending exactly in ".vkt", without it.
QStringList ListNotes(const QString& folder);
// Files of an External Files folder, the check file left out; decoded when the
// folder is protected (decode), as stored otherwise.
QStringList ListExternalFiles(const QString& folder, bool decode);
// The note file of a title in folder (folder ends with "/").
QString NoteFileName(const QString& folder, const QString& title);
// The title of a note file: its decoded name without the extension.
QString NoteTitle(const QString& fileName);

// A tree node as the node processing needs it.
struct TNodeInfo {
    int Level = 0;
    int Image = 0;
    QString Text;
    // Display names from the first level below the root down to the node.
    QStringList Path;
    int IndexInParent = 0;
    bool HasChildren = false;
};

// Notebook folder + encoded names of path's folders, each followed by "/".
QString NodeFolderPath(const QStringList& path);
// The display names of path, each followed by "\".
QString UserFolderPath(const QStringList& path);

// What a selected node enables.
struct TTreeCommands {
    bool RenameFolder = false;
    bool EmptyTrash = false;
    bool DeleteFolder = false;
    bool ImportNotes = false;
    bool NewFolder = false;
    bool NewProtectedFolder = false;
    bool ImportExternal = false;
    bool NewNote = false;
    bool ExternalMenu = false;  // the tree shows the External Files pop-up menu
    bool NoMenu = false;        // module nodes have no pop-up menu
};

struct TNodeResult {
    TActualFolder Folder;
    TTreeCommands Commands;
    bool PasswordUndetermined = false;  // warn the user
};

// The folder and commands of a selected node (AppPrefs gives the notebook folders).
TNodeResult ProcessNode(const TNodeInfo& node);

// What the note list shows for a folder kind: 0 nothing, 1 notes, 2 external files.
inline int ListContentForKind(int kind) {
    return kind == kindNoteFolder || kind == kindTrash ? 1 : kind == kindExternalOpen ? 2 : 0;
}

// The hints of the note list.
inline constexpr const char* kNotesHint =
    "Press the Right ALT key and click to open a note into a new window. To select multiple notes press the SHIFT key.";
inline constexpr const char* kFilesHint = "Double click to open the file";
inline constexpr const char* kUndeterminedPassword = "The password for this folder is undeterminated!";

}  // namespace notebook
