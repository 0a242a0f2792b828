#pragma once
// The notebook tree and the note list without widgets: which note folders a
// notebook folder shows (protected ones only while an entered password opens
// their check file), which notes and external files a folder lists, and what a
// selected tree node means (the TActualFolder and the commands it enables).
// TTreeLogic runs the tree's events against an ITreeView; TMainWindow only turns
// the results into tree and list items. Tests drive both on temporary folders.
//
// Drawing the tree creates nothing on disk: the rebuild makes the External
// Files and module folders a notebook misses as a step of its own, and the
// Trash folder is made only by the commands that move notes there.
//
// Folder names are stored encoded; the tree shows them decoded. Folder paths
// end with "/", while the user-visible folder path (userpath) keeps "\" after
// each display name, as note captions show it.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "notebook/logic/Commands.h"
#include "notebook/logic/ProgramState.h"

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
// The note folders in folder, recursively, each level in display order
// (DisplayOrderLess of the decoded names). Skips "."-names, files, links, the
// fixed folders, and protected folders whose password is not entered (with
// everything below them). False when folder does not exist.
bool ListNoteFolders(const QString& folder, std::vector<TFolderNode>& out);
// Titles of the notes in folder, in display order: decoded names ending exactly
// in ".vkt", without it.
QStringList ListNotes(const QString& folder);
// Files of an External Files folder in display order, the check file left out;
// decoded when the folder is protected (decode), as stored otherwise.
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

// noteFolder + encoded names of path's folders, each followed by "/".
QString NodeFolderPath(const QString& noteFolder, const QStringList& path);
// The display names of path, each followed by "/" (as paths show everywhere on the desktop).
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

// The folder and commands of a selected node; prefs gives the notebook folders.
TNodeResult ProcessNode(const TNodeInfo& node, const TPreferences& prefs);

// What the note list shows for a folder kind: 0 nothing, 1 notes, 2 external files.
inline int ListContentForKind(int kind) {
    return kind == kindNoteFolder || kind == kindTrash ? 1 : kind == kindExternalOpen ? 2 : 0;
}

// The hints of the note list.
inline constexpr const char* kNotesHint =
    "Press the Right ALT key and click to open a note into a new window. To select multiple notes press the SHIFT key.";
inline constexpr const char* kFilesHint = "Double click to open the file";
inline constexpr const char* kUndeterminedPassword = "The password for this folder is undeterminated!";

// The tree as it is drawn: the notebook root with its note folders, then the
// fixed nodes in this order (each top-level node is told by its image).
struct TTreeTopNode {
    QString Text;
    int Image = 0;
};
struct TTreeModel {
    QString RootText;                 // the notebook folder's name
    std::vector<TFolderNode> Folders; // below the root
    std::vector<TTreeTopNode> Fixed;  // Password Manager .. Trash
};

// Height of a tree row: 19 pixels at 96 dots per inch, scaled and rounded.
int TreeItemHeight(double dotsPerInch);
// The tree of the notebook in prefs; reads the disk, creates nothing.
TTreeModel BuildTreeModel(const TPreferences& prefs);
// After a rebuild, the branch to open again for the node that was selected
// (its text and level): the index among the root's folders of the level-1
// ancestor of the first node in tree order with that text and level. Nothing
// for level 0 (only the root opens) or when no such node is left.
std::optional<int> BranchToReopen(const TTreeModel& model, const QString& text, int level);

// Which pop-up menu the tree offers for the selected node.
enum class TTreeMenu { None, Normal, ExternalFiles };

// What the tree logic asks of the tree and the note list.
class ITreeView {
public:
    virtual ~ITreeView() = default;
    // Replaces every node: the root (expanded one level) and the fixed nodes, none selected.
    virtual void ShowTree(const TTreeModel& model) = 0;
    // Replaces the list's items; hint becomes the list's tool tip.
    virtual void ShowList(const QStringList& items, const QString& hint) = 0;
    virtual void ClearList() = 0;
    virtual void SetTreeMenu(TTreeMenu menu) = 0;
};

class IOrganizer;
class IPrompter;

// The tree's behaviour: rebuilding, selecting a node, the node under a point and
// the double click. prefs and folder are the notebook's settings and open item
// (AppPrefs and ActualFolder in the program).
class TTreeLogic {
public:
    TTreeLogic(ITreeView& view, TCommandSwitch& commands, IOrganizer& organizer, IPrompter& prompter,
               TPreferences& prefs, TActualFolder& folder)
        : FView(view), FCommands(commands), FOrganizer(organizer), FPrompter(prompter), FPrefs(prefs), FFolder(folder) {}

    // PopulateTreeView: nothing without a notebook folder. Assigns the notebook's
    // folders, creates the External Files and module folders it misses, draws the
    // tree, empties the list and disables the commands that need a list item.
    void Rebuild();
    // The tree as last built.
    const TTreeModel& Model() const { return FModel; }
    // ProcessTreeViewChange: the selected node becomes the open item; its commands
    // are set and, with updateDocuments, the list is filled.
    void NodeChanged(const TNodeInfo& node, bool updateDocuments);
    // getNodeInfo: the open item node would give (none: a copy of the current one),
    // the current one left exactly as it was.
    TActualFolder FolderOfNode(const TNodeInfo* node);
    // Opens the organizer module of the open item, if it is one.
    void DoubleClick();

private:
    ITreeView& FView;
    TCommandSwitch& FCommands;
    IOrganizer& FOrganizer;
    IPrompter& FPrompter;
    TPreferences& FPrefs;
    TActualFolder& FFolder;
    TTreeModel FModel;
};

}  // namespace notebook
