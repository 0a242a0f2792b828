#include "notebook/logic/NoteTree.h"

#include <QDir>
#include <QFileInfo>

#include "crypto/NoteCipher.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/SharedRoutines.h"

namespace notebook {

namespace {

QString Decode(const QString& encoded) {
    return QString::fromStdU16String(crypto::DecodeName(encoded.toStdU16String()));
}

QString Encode(const QString& name) { return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String())); }

// Entries of folder, hidden ones included, in the file system's order.
QFileInfoList Entries(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
}

QString CheckFileOf(const QString& folder) {
    return IncludeTrailingPathDelimiter(folder) + QLatin1String(kCheckFileName);
}

int CountFilesIn(const QString& folder) {
    return static_cast<int>(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
}

}  // namespace

bool IsFixedFolderName(const QString& name) {
    for (const char* fixed : {kTrashFolderName, kExtFolderName, kPassFolderName, kAgendaFolderName,
                              kContactsFolderName, kToDoFolderName})
        if (name == QLatin1String(fixed)) return true;
    return false;
}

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
            if (!FolderPasswordKnown(e.filePath())) continue;
            node.Protected = true;
        }
        ListNoteFolders(e.filePath(), node.Children);
        out.push_back(std::move(node));
    }
    return true;
}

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
        if (dot < 0 || decoded.mid(dot) != ext) continue;
        titles << decoded.left(dot);
    }
    return titles;
}

QStringList ListExternalFiles(const QString& folder, bool decode) {
    QStringList names;
    if (!QFileInfo(folder).isDir()) return names;
    for (const QFileInfo& e : Entries(folder)) {
        const QString name = e.fileName();
        if (name.startsWith(u'.') || e.isDir() || name == QLatin1String(kCheckFileName)) continue;
        names << (decode ? Decode(name) : name);
    }
    return names;
}

QString NoteFileName(const QString& folder, const QString& title) {
    return IncludeTrailingPathDelimiter(folder) + Encode(title + QLatin1String(kNoteExtension));
}

QString NoteTitle(const QString& fileName) {
    const QString decoded = Decode(QFileInfo(fileName).fileName());
    const qsizetype dot = decoded.lastIndexOf(u'.');
    return dot < 0 ? decoded : decoded.left(dot);
}

QString NodeFolderPath(const QStringList& path) {
    QString out = IncludeTrailingPathDelimiter(AppPrefs.NoteFolder);
    for (const QString& name : path) out += Encode(name) + u'/';
    return out;
}

QString UserFolderPath(const QStringList& path) {
    QString out;
    for (const QString& name : path) out += name + u'\\';
    return out;
}

TNodeResult ProcessNode(const TNodeInfo& node) {
    TNodeResult r;
    TActualFolder& f = r.Folder;
    TTreeCommands& c = r.Commands;
    const QString notebook = IncludeTrailingPathDelimiter(AppPrefs.NoteFolder);
    if (node.Level >= 1) {
        f.Kind = kindNoteFolder;
        c.RenameFolder = true;
        f.Location = NodeFolderPath(node.Path);
        f.userpath = UserFolderPath(node.Path);
        f.Title = node.Text;
    } else if (node.Image == imgExternal || node.Image == imgExternalOpen) {
        c.ExternalMenu = true;
        f.Location = AppPrefs.ExtFolder;
        f.Title = QStringLiteral("External Files");
        // An unprotected External Files folder keeps its files as they are: no password.
        f.Kind = kindExternalOpen;
        QString password;
        const int found = FindSessionPassword(CheckFileOf(f.Location), password, false, true);
        if (found == -1) f.Kind = kindExternalLocked;
        if (found != 1) password.clear();
        f.FolderPassword = password;
    } else if (node.Image >= imgPasswordManager && node.Image <= imgTasks) {
        c.NoMenu = true;
        f.Title = node.Text;
        switch (node.Image) {
            case imgPasswordManager: f.Kind = kindPasswordManager; f.Location = AppPrefs.PassFolder; break;
            case imgCalendar: f.Kind = kindCalendar; f.Location = AppPrefs.AgendaFolder; break;
            case imgContacts: f.Kind = kindContacts; f.Location = AppPrefs.ContactsFolder; break;
            default: f.Kind = kindTasks; f.Location = AppPrefs.ToDoFolder; break;
        }
    } else if (node.Image > imgProtectedOpen) {
        f.Kind = kindTrash;
        f.Location = notebook + QLatin1String(kTrashFolderName) + u'/';
        f.Title = QStringLiteral("Trash");
    } else {
        f.Kind = kindRoot;
        f.Location = notebook;
        f.Title = FolderName(AppPrefs.NoteFolder);
    }
    if (f.Kind == kindNoteFolder) {
        QString password;
        FindSessionPassword(CheckFileOf(f.Location), password, false, false);
        f.FolderPassword = password;
        r.PasswordUndetermined = password.isEmpty();
    } else if (f.Kind != kindExternalOpen && f.Kind != kindExternalLocked) {
        f.FolderPassword.clear();
    }
    c.EmptyTrash = f.Kind == kindTrash && CountFilesIn(f.Location) > 0;
    c.DeleteFolder = c.ImportNotes = f.Kind == kindNoteFolder;
    c.NewFolder = c.NewProtectedFolder = f.Kind == kindRoot || f.Kind == kindNoteFolder;
    c.ImportExternal = f.Kind == kindExternalOpen || f.Kind == kindExternalLocked;
    c.NewNote = f.Kind == kindNoteFolder;
    f.TreeViewIndex = node.IndexInParent;
    f.HasChildren = node.HasChildren;
    f.ImageIndex = node.Image;
    f.Active = true;
    return r;
}

}  // namespace notebook
