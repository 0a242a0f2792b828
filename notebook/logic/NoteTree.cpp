/*
 * Turns the notebook's directories into the tree and lists the window shows, and turns a selected
 * node into a folder description with the commands that apply to it. Names are encoded on disk and
 * decoded for display, with sorting done on the decoded text. TTreeLogic::Rebuild prepares the
 * folders, builds the model and shows it. NodeChanged then passes the selected node through
 * ProcessNode, keeps the result in FFolder, switches the commands and fills the list. DoubleClick
 * acts on that stored folder, so it depends on the last NodeChanged.
 */
#include "notebook/logic/NoteTree.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "crypto/NoteCipher.h"
#include "notebook/logic/ImportExport.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/Trash.h"

namespace notebook {

namespace {

QString Decode(const QString& encoded) {
    return QString::fromStdU16String(crypto::DecodeName(encoded.toStdU16String()));
}

// Takes a single path component, not a path: a slash passed in would be encoded along with the
// rest.
QString Encode(const QString& name) { return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String())); }

// Entries of folder, hidden ones included, in the file system's order.
QFileInfoList Entries(const QString& folder) {
    // Left unsorted because the order of encoded names means nothing to the user; callers sort
    // after decoding.
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
}

void SortForDisplay(QStringList& names) { std::sort(names.begin(), names.end(), DisplayOrderLess); }

}  // namespace

// Expects the name as it stands on disk, since the fixed folders are stored under plain names and
// not encoded ones.
bool IsFixedFolderName(const QString& name) {
    for (const char* fixed : {kTrashFolderName, kExtFolderName, kPassFolderName, kAgendaFolderName,
                              kContactsFolderName, kToDoFolderName})
        if (name == QLatin1String(fixed)) return true;
    return false;
}

// Fills out recursively, one vector per level, and appends without clearing it. False means folder
// is not a directory; an empty folder returns true.
bool ListNoteFolders(const QString& folder, std::vector<TFolderNode>& out) {
    if (!QFileInfo(folder).isDir()) return false;
    for (const QFileInfo& e : Entries(folder)) {
        const QString name = e.fileName();
        // A link could lead out of the notebook or round in a circle.
        if (name.startsWith(u'.') || !e.isDir() || e.isSymLink() || IsFixedFolderName(name)) continue;
        TFolderNode node;
        node.EncodedName = name;
        node.Text = Decode(name);
        if (QFileInfo::exists(CheckFileOf(e.filePath()))) {
            // A protected folder whose password is not known is left out. The continue comes
            // before the recursion, so its subfolders stay hidden too.
            if (!FolderPasswordKnown(e.filePath())) continue;
            node.Protected = true;
        }
        ListNoteFolders(e.filePath(), node.Children);
        out.push_back(std::move(node));
    }
    // Sorts this level only; each deeper level was already sorted by its own call.
    std::sort(out.begin(), out.end(),
              [](const TFolderNode& a, const TFolderNode& b) { return DisplayOrderLess(a.Text, b.Text); });
    return true;
}

// Returns titles without the extension. A missing folder gives an empty list, the same as a folder
// without notes.
QStringList ListNotes(const QString& folder) {
    QStringList titles;
    if (!QFileInfo(folder).isDir()) return titles;
    const QString ext = QLatin1String(kNoteExtension);
    for (const QFileInfo& e : Entries(folder)) {
        const QString name = e.fileName();
        if (name.startsWith(u'.') || e.isDir()) continue;
        const QString decoded = Decode(name);
        // The extension is the text after the last dot, compared exactly.
        const qsizetype dot = decoded.lastIndexOf(u'.');
        // Cutting at the last dot lets a title contain dots itself: "v1.2" with the extension
        // added comes back as "v1.2".
        if (dot < 0 || decoded.mid(dot) != ext) continue;
        titles << decoded.left(dot);
    }
    SortForDisplay(titles);
    return titles;
}

// decode must match how the folder stores its names; NodeChanged passes true when the folder has a
// password.
QStringList ListExternalFiles(const QString& folder, bool decode) {
    QStringList names;
    if (!QFileInfo(folder).isDir()) return names;
    for (const QFileInfo& e : Entries(folder)) {
        const QString name = e.fileName();
        // The check file belongs to the protection and is not one of the user's files, so it is
        // not listed.
        if (name.startsWith(u'.') || e.isDir() || name == QLatin1String(kCheckFileName)) continue;
        names << (decode ? Decode(name) : name);
    }
    SortForDisplay(names);
    return names;
}

// Counterpart of NoteTitle: title and extension are encoded as one string, so the extension cannot
// be read from the name on disk.
QString NoteFileName(const QString& folder, const QString& title) {
    return IncludeTrailingPathDelimiter(folder) + Encode(title + QLatin1String(kNoteExtension));
}

// Accepts a full path or a bare name. A decoded name without a dot is returned whole.
QString NoteTitle(const QString& fileName) {
    const QString decoded = Decode(QFileInfo(fileName).fileName());
    const qsizetype dot = decoded.lastIndexOf(u'.');
    return dot < 0 ? decoded : decoded.left(dot);
}

// Encodes each level separately so the slashes remain real separators. An empty path gives the
// notebook folder itself, and the result ends in a slash.
QString NodeFolderPath(const QString& noteFolder, const QStringList& path) {
    QString out = IncludeTrailingPathDelimiter(noteFolder);
    for (const QString& name : path) out += Encode(name) + u'/';
    return out;
}

// The readable twin of NodeFolderPath: "Work" and "Plans" give "Work/Plans/", ready for a note
// title to be appended.
QString UserFolderPath(const QStringList& path) {
    QString out;
    for (const QString& name : path) out += name + u'/';
    return out;
}

// Works out the node's kind first, then derives password and commands from that kind. It changes
// no window state; NodeChanged applies the result.
TNodeResult ProcessNode(const TNodeInfo& node, const TPreferences& prefs) {
    TNodeResult r;
    TActualFolder& f = r.Folder;
    TTreeCommands& c = r.Commands;
    const QString notebook = IncludeTrailingPathDelimiter(prefs.NoteFolder);
    // Level is tested before the image, so every node below the top level is a note folder
    // whatever its icon. The top-level nodes are told apart by image number, which makes the
    // numeric order of the image constants matter.
    if (node.Level >= 1) {
        f.Kind = kindNoteFolder;
        c.RenameFolder = true;
        f.Location = NodeFolderPath(prefs.NoteFolder, node.Path);
        f.userpath = UserFolderPath(node.Path);
        f.Title = node.Text;
    } else if (node.Image == imgExternal || node.Image == imgExternalOpen) {
        c.ExternalMenu = true;
        f.Location = prefs.ExtFolder;
        f.Title = QStringLiteral("External Files");
        // An unprotected External Files folder keeps its files as they are: no password.
        f.Kind = kindExternalOpen;
        QString password;
        // Three outcomes count here: 1 means the password was found, -1 marks the folder locked,
        // and anything else leaves it open with a blank password.
        const int found = FindSessionPassword(CheckFileOf(f.Location), password, false, true);
        if (found == -1) f.Kind = kindExternalLocked;
        if (found != 1) password.clear();
        f.FolderPassword = password;
    } else if (node.Image >= imgPasswordManager && node.Image <= imgTasks) {
        c.NoMenu = true;
        f.Title = node.Text;
        switch (node.Image) {
            case imgPasswordManager: f.Kind = kindPasswordManager; f.Location = prefs.PassFolder; break;
            case imgCalendar: f.Kind = kindCalendar; f.Location = prefs.AgendaFolder; break;
            case imgContacts: f.Kind = kindContacts; f.Location = prefs.ContactsFolder; break;
            // Takes whatever remains of the image range, so an image number added inside that
            // range would be treated as tasks.
            default: f.Kind = kindTasks; f.Location = prefs.ToDoFolder; break;
        }
    } else if (node.Image > imgProtectedOpen) {
        f.Kind = kindTrash;
        f.Location = notebook + QLatin1String(kTrashFolderName) + u'/';
        f.Title = QStringLiteral("Trash");
    } else {
        // The fallback for top-level nodes that matched none of the image tests above.
        f.Kind = kindRoot;
        f.Location = notebook;
        f.Title = FolderName(prefs.NoteFolder);
    }
    if (f.Kind == kindNoteFolder) {
        QString password;
        FindSessionPassword(CheckFileOf(f.Location), password, false, false);
        f.FolderPassword = password;
        // An empty password is reported, not treated as an error: the folder is still selected and
        // NodeChanged shows the warning.
        r.PasswordUndetermined = password.isEmpty();
    } else if (f.Kind != kindExternalOpen && f.Kind != kindExternalLocked) {
        f.FolderPassword.clear();
    }
    // The trash's own count, so the command and "Empty Trash..." agree on what is there.
    c.EmptyTrash = f.Kind == kindTrash && CountFiles(f.Location) > 0;
    c.DeleteFolder = f.Kind == kindNoteFolder;
    c.ImportNotes = TImportExportCommands::ImportNotesEnabled(f.Kind);
    c.NewFolder = c.NewProtectedFolder = f.Kind == kindRoot || f.Kind == kindNoteFolder;
    c.ImportExternal = f.Kind == kindExternalOpen || f.Kind == kindExternalLocked;
    c.NewNote = f.Kind == kindNoteFolder;
    f.TreeViewIndex = node.IndexInParent;
    f.HasChildren = node.HasChildren;
    f.ImageIndex = node.Image;
    // Marks the description as filled in; DropNotes refuses a target without it.
    f.Active = true;
    return r;
}

// Scales 19 pixels at 96 dots per inch and rounds halves up: 120 gives 23.75, so 24, and 144 gives
// 28.5, so 29.
int TreeItemHeight(double dotsPerInch) { return static_cast<int>(std::lround(19 * dotsPerInch / 96.0)); }

TTreeModel BuildTreeModel(const TPreferences& prefs) {
    TTreeModel m;
    m.RootText = FolderName(prefs.NoteFolder);
    ListNoteFolders(prefs.NoteFolder, m.Folders);
    QString password;
    const QString extCheck = CheckFileOf(prefs.ExtFolder);
    // The open icon needs both a check file and its known password, so an unprotected folder shows
    // the ordinary one.
    const bool extOpen = QFileInfo::exists(extCheck) && FindSessionPassword(extCheck, password, false, false) == 1;
    m.Fixed = {{QStringLiteral("Password Manager"), imgPasswordManager},
               {QStringLiteral("Calendar"), imgCalendar},
               {QStringLiteral("Contacts"), imgContacts},
               {QStringLiteral("Tasks & Timers"), imgTasks},
               {QStringLiteral("External Files"), extOpen ? imgExternalOpen : imgExternal},
               {QStringLiteral("Trash"), imgTrash}};
    return m;
}

namespace {
// True when a node at level with text lies in nodes (at depth) or below them.
bool FindInTree(const std::vector<TFolderNode>& nodes, int depth, const QString& text, int level) {
    for (const TFolderNode& n : nodes) {
        if (depth == level && n.Text == text) return true;
        // Descends only while above the wanted level, so equal names at other depths do not match.
        if (depth < level && FindInTree(n.Children, depth + 1, text, level)) return true;
    }
    return false;
}
}  // namespace

// Finds which top-level branch to expand after a rebuild, identified by text and level because the
// old nodes are gone. Levels below 1 give no branch, and with equal names the first match wins.
std::optional<int> BranchToReopen(const TTreeModel& model, const QString& text, int level) {
    if (level < 1) return std::nullopt;
    for (std::size_t i = 0; i < model.Folders.size(); ++i) {
        const TFolderNode& branch = model.Folders[i];
        // Top-level folders are level 1, so the search in their children starts at depth 2.
        if (level == 1 ? branch.Text == text : FindInTree(branch.Children, 2, text, level))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

void TTreeLogic::Rebuild() {
    // Without a notebook folder there are no paths to derive, so nothing is created or shown.
    if (FPrefs.NoteFolder.isEmpty()) return;
    // The order matters: paths are set first, then the directories are created, and only then is
    // the disk read.
    AssignNotebookFolders(FPrefs);
    CreateNotebookFolders(FPrefs);
    FModel = BuildTreeModel(FPrefs);
    FView.ShowTree(FModel);
    FView.ClearList();
    // Switched off because the rebuilt tree starts with an empty list; NodeChanged decides on
    // NewProtectedFolder again.
    for (TCommand c : {TCommand::RenameExternal, TCommand::DeleteNotes, TCommand::NewProtectedFolder})
        FCommands.Enable(c, false);
}

void TTreeLogic::NodeChanged(const TNodeInfo& node, bool updateDocuments) {
    const TNodeResult r = ProcessNode(node, FPrefs);
    // Stored before the view and commands are updated, and read again below to choose the list
    // content.
    FFolder = r.Folder;
    const TTreeCommands& c = r.Commands;
    FView.SetTreeMenu(c.NoMenu ? TTreeMenu::None : c.ExternalMenu ? TTreeMenu::ExternalFiles : TTreeMenu::Normal);
    FCommands.Enable(TCommand::RenameFolder, c.RenameFolder);
    if (r.PasswordUndetermined) FPrompter.Warn(QString::fromLatin1(kUndeterminedPassword));
    FCommands.Enable(TCommand::EmptyTrash, c.EmptyTrash);
    FCommands.Enable(TCommand::DeleteFolder, c.DeleteFolder);
    FCommands.Enable(TCommand::ImportNotes, c.ImportNotes);
    FCommands.Enable(TCommand::NewFolder, c.NewFolder);
    FCommands.Enable(TCommand::NewProtectedFolder, c.NewProtectedFolder);
    for (TCommand off : {TCommand::DeleteNotes, TCommand::DeleteExternal, TCommand::ExportExternal})
        FCommands.Enable(off, false);
    FCommands.Enable(TCommand::ImportExternal, c.ImportExternal);
    // Callers that only need the folder stop here, so the visible list and the NewNote command
    // stay as they are.
    if (!updateDocuments) return;
    FView.ClearList();
    FCommands.Enable(TCommand::NewNote, c.NewNote);
    switch (ListContentForKind(FFolder.Kind)) {
        case 1: FView.ShowList(ListNotes(FFolder.Location), QString::fromLatin1(kNotesHint)); break;
        case 2:
            // A password on the folder means its file names are stored encoded, so they are
            // decoded for the list.
            FView.ShowList(ListExternalFiles(FFolder.Location, !FFolder.FolderPassword.isEmpty()),
                           QString::fromLatin1(kFilesHint));
            break;
        default: break;
    }
}

// Borrows NodeChanged to describe another node, then puts the selected folder back. The menu and
// command changes made on the way remain in force. A null node returns the current folder.
TActualFolder TTreeLogic::FolderOfNode(const TNodeInfo* node) {
    const TActualFolder saved = FFolder;
    if (node) NodeChanged(*node, false);
    const TActualFolder result = FFolder;
    FFolder = saved;
    return result;
}

void TTreeLogic::DoubleClick() {
    switch (FFolder.Kind) {
        case kindPasswordManager: FOrganizer.OpenPasswordManager(); break;
        case kindCalendar: FOrganizer.OpenCalendar(); break;
        case kindContacts: FOrganizer.OpenContacts(); break;
        case kindTasks: FOrganizer.OpenTasks(true); break;
        default: break;
    }
}

}  // namespace notebook
