/*
 * Recognizes a notebook on disk by its fixed folder names, builds and creates those folders, and
 * loads or saves the geometry of the organizer windows. The tests share one name table:
 * FolderContainsNotebook searches downwards from a folder, while FolderLiesInNotebook climbs from
 * it to the root and asks IsNotebookFolder at every step. File system errors in the tests come
 * back as plain answers, not exceptions. ModuleWindowGeometry works on an ini file, and its short
 * form supplies the file and screen size.
 */
#include "notebook/SharedRoutines.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "notebook/NotebookNames.h"
#include "notebook/Settings.h"
#include "platform/rtl/IniFiles.h"

namespace notebook {

namespace fs = std::filesystem;

namespace {
fs::path ToPath(const QString& s) { return fs::path(s.toStdString()); }

// Read by both the tests and CreateNotebookFolders, so a name added here is created in notebooks
// and from then on also marks a folder as one.
const char* const kFixedFolders[] = {kExtFolderName,     kTrashFolderName, kPassFolderName,
                                     kAgendaFolderName,  kContactsFolderName, kToDoFolderName};
}  // namespace

QString FolderName(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    // "/a/b//" has become "/a/b" here and gives "b"; a lone "/" keeps its slash and gives an empty
    // name.
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash < 0 ? p : p.mid(slash + 1);
}

// An empty path comes out as "/", the root, so callers must rule out an empty folder first.
QString IncludeTrailingPathDelimiter(const QString& path) {
    QString p = path;
    while (p.endsWith(u'/')) p.chop(1);
    return p + u'/';
}

bool FolderIsEmpty(const QString& folder) {
    std::error_code ec;
    fs::directory_iterator it(ToPath(folder), ec);
    if (ec) return false;
    return it == fs::directory_iterator();
}

bool IsNotebookFolder(const QString& folder) {
    const fs::path base = ToPath(folder);
    for (const char* name : kFixedFolders) {
        std::error_code ec;
        // symlink_status does not follow links, so a link bearing a fixed name does not count; a
        // missing entry is simply no directory.
        if (fs::is_directory(fs::symlink_status(base / name, ec))) return true;
    }
    return false;
}

bool FolderContainsNotebook(const QString& folder) {
    // A used module folder holds a check file.
    std::error_code ec;
    fs::recursive_directory_iterator it(ToPath(folder), fs::directory_options::skip_permission_denied, ec);
    // An error, at the start or while advancing, ends the search, and what was not reached counts
    // as holding no notebook.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == kCheckFileName) return true;
        // A notebook whose modules were never used has no check file yet, but
        // its fixed folders are there from the first start.
        for (const char* fixed : kFixedFolders)
            if (name == fixed) return true;
    }
    return false;
}

bool FolderLiesInNotebook(const QString& folder) {
    // Walk the path itself: parts of it need not exist yet.
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (;;) {
        if (IsNotebookFolder(path)) return true;
        // cleanPath left no trailing "/", so path() really goes up one level. At the root it
        // returns the root itself, which ends the loop.
        const QString parent = QFileInfo(path).path();
        if (parent == path) return false;
        path = parent;
    }
}

void AssignNotebookFolders(TPreferences& prefs) {
    if (prefs.NoteFolder.isEmpty()) {
        prefs.ExtFolder = prefs.ContactsFolder = prefs.AgendaFolder = prefs.ToDoFolder = prefs.PassFolder = QString();
        return;
    }
    const QString base = IncludeTrailingPathDelimiter(prefs.NoteFolder);
    prefs.ExtFolder = base + QLatin1String(kExtFolderName) + u'/';
    prefs.ContactsFolder = base + QLatin1String(kContactsFolderName) + u'/';
    prefs.AgendaFolder = base + QLatin1String(kAgendaFolderName) + u'/';
    prefs.ToDoFolder = base + QLatin1String(kToDoFolderName) + u'/';
    prefs.PassFolder = base + QLatin1String(kPassFolderName) + u'/';
}

bool CreateNotebookFolders(const TPreferences& prefs) {
    if (prefs.NoteFolder.isEmpty()) return false;
    bool ok = true;
    // mkpath stands before "&& ok" so that one failure does not keep the remaining folders from
    // being tried. A folder that already exists counts as success.
    for (const char* name : kFixedFolders)
        ok = QDir().mkpath(IncludeTrailingPathDelimiter(prefs.NoteFolder) + QLatin1String(name)) && ok;
    return ok;
}

void ModuleWindowGeometry(const QString& settingsFile, int screenWidth, int screenHeight, int module, int& left,
                          int& top, int& width, int& height, bool& max, bool load) {
    const char16_t* section = module == 1 ? u"TasksOptions" : module == 2 ? u"CalOptions" : u"ContactOptions";
    try {
        if (load) {
            rtl::TMemIniFile ini(ToPath(settingsFile));
            max = ini.ReadBool(section, u"Max", false);
            // Returning here leaves the caller's four numbers as they were, for use when the
            // window is restored.
            if (max) return;
            // On a 1280 x 1024 screen this gives 1024 x 816; for module 1 it becomes 512 x 544,
            // centred at left 384, top 240.
            int defWidth = screenWidth / 5 * 4;
            int defHeight = screenHeight / 5 * 4;
            if (module == 1) {
                defWidth /= 2;
                defHeight = static_cast<int>(std::lround(defHeight / 1.5));
            }
            width = ini.ReadInteger(section, u"Width", defWidth);
            height = ini.ReadInteger(section, u"Height", defHeight);
            // Width and height must be read first, since centring uses the size actually loaded.
            left = ini.ReadInteger(section, u"Left", (screenWidth - width) / 2);
            top = ini.ReadInteger(section, u"Top", (screenHeight - height) / 2);
        } else {
            QDir().mkpath(QFileInfo(settingsFile).absolutePath());
            rtl::TMemIniFile ini(ToPath(settingsFile));
            ini.WriteBool(section, u"Max", max);
            // A maximised window writes only its flag, so the last normal position and size stay
            // in the file.
            if (!max) {
                ini.WriteInteger(section, u"Left", left);
                ini.WriteInteger(section, u"Top", top);
                ini.WriteInteger(section, u"Width", width);
                ini.WriteInteger(section, u"Height", height);
            }
            ini.UpdateFile();
        }
    } catch (const std::exception&) {
        // Window positions are a convenience: an unreadable or unwritable file
        // leaves the defaults in place rather than stopping the window.
    }
}

void ModuleWindowGeometry(int module, int& left, int& top, int& width, int& height, bool& max, bool load) {
    const TSettingsEnvironment env = TSettingsEnvironment::FromSystem();
    ModuleWindowGeometry(ModuleSettingsFileName(ProgramFolder()), env.ScreenWidth, env.ScreenHeight, module, left,
                         top, width, height, max, load);
}

}  // namespace notebook
