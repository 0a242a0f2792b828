/*
 * Answers questions about the main window's commands from a single table built at compile time. A
 * command's numeric value is also its row index, so a lookup goes straight to the row without
 * searching, and a compile-time check of the row order is what makes that sound. Captions are
 * stored as menu text and reduced to plain text for the error message of the presence check. That
 * check walks the whole table and asks its caller about each command in turn. The table never
 * changes, so the functions share no mutable state.
 */
#include "notebook/logic/Commands.h"

#include <array>

namespace notebook {

namespace {

using C = TCommand;

// In TCommand order (checked once below).
constexpr std::array<TCommandSpec, kCommandCount> kCommands = {{
    {C::NewNote, "New Note...", "Ctrl+N", true, ""},
    {C::DuplicateNote, "Duplicate Note...", "", true, ""},
    {C::Save, "Save", "Ctrl+S", true, ""},
    {C::ImportNotes, "Import Notes...", "", true,
     "Import Text Only (*.txt) or HTML (*.html;*.htm) notes into the selected Folder"},
    {C::ExportNotes, "Export Notes...", "Ctrl+E", true, ""},
    {C::ReloadNote, "Reload Note...", "", true, ""},
    {C::RenameNote, "Rename Note...", "", true, ""},
    {C::DeleteNotes, "Delete Notes...", "Ctrl+Del", true, "Delete the selected Notes"},
    {C::CloseAll, "Close All", "", true, ""},
    {C::NewNotebook, "New Notebook...", "", true, ""},
    {C::OpenNotebook, "Open Notebook...", "Ctrl+O", true, ""},
    {C::OpenNotebookParentFolder, "Open Notebook parent folder", "", true, ""},
    {C::Backup, "Backup...", "", true,
     "Saves the Notebook content as a Zip file. To restore the files, create a new Notebook Folder and uncompress "
     "the ZIP file there."},
    {C::Restore, "Restore...", "", true,
     "Any opened non-encrypted External Files should be closed before running Restore"},
    {C::NewFolder, "New Folder...", "", true, ""},
    {C::RenameFolder, "Rename Folder...", "", true, ""},
    {C::DeleteFolder, "Delete Folder...", "", true, ""},
    {C::NewProtectedFolder, "New Password protected Folder...", "", true, "New Password Protected Folder"},
    {C::ImportExternal, "Import External files...", "", true, ""},
    {C::ExportExternal, "Export External files...", "", true,
     "The selected files will be saved in unencrypted format"},
    {C::RenameExternal, "Rename External File...", "", true, ""},
    {C::DeleteExternal, "Delete External Files...", "", true,
     "Delete the selected External Files. WARNING: After deletion they cannot be recovered because they are not "
     "moved to the Trash"},
    {C::ShredFiles, "Shred Files...", "", true,
     "Overwrite files with  0s and 1s and then delete them, to prevent its recovery  (useful only with hard disk "
     "drives)"},
    {C::Print, "Print...", "Ctrl+P", true, ""},
    {C::Exit, "E&xit", "Ctrl+Q", true, ""},  // the desktop's quit key
    {C::Undo, "Undo", "Ctrl+Z", true, ""},
    {C::Redo, "Redo", "Ctrl+Y", true, ""},
    {C::Cut, "Cut", "Ctrl+X", true, ""},
    {C::Copy, "Copy", "Ctrl+C", true, ""},
    {C::Paste, "Paste", "Ctrl+V", true, ""},
    {C::Delete, "Delete", "", true, ""},
    {C::SelectAll, "Select All", "", true, ""},
    {C::WordCount, "Selection Word Count...", "", true, ""},
    {C::Preferences, "Preferences...", "", true, ""},
    {C::Heading1, "Heading 1", "", true, ""},
    {C::Heading2, "Heading 2", "", true, ""},
    {C::Heading3, "Heading 3", "", true, ""},
    {C::Heading4, "Heading 4", "", true, ""},
    {C::Heading5, "Heading 5", "", true, ""},
    {C::Subscript, "Subscript", "", true, ""},
    {C::Superscript, "Superscript", "", true, ""},
    {C::Bold, "Bold", "Ctrl+B", true, ""},
    {C::Italic, "Italic", "Ctrl+I", true, ""},
    {C::Underline, "Underline", "Ctrl+U", true, ""},
    {C::UpperCase, "Upper Case", "", true, ""},
    {C::LowerCase, "Lower Case", "", true, ""},
    {C::SmallCaps, "Small Caps", "", true, ""},
    {C::ClearFormatting, "Clear Formatting", "", true, ""},
    {C::SearchFolder, "Search in Current Folder..", "", true, ""},
    {C::Search, "Search...", "Ctrl+F", true, ""},
    {C::SearchReplace, "Search && Replace..", "", true, ""},
    {C::EnterPassword, "Enter Password...", "Ctrl+T", true,
     "The encrypted folder will remain invisible until you enter the proper password."},
    {C::ChangeFolderPassword, "Change Folder Password...", "", true,
     "Encrypt or Decrypt the selected folder. Also you can change its password."},
    {C::ClearPasswords, "Clear Passwords", "Ctrl+H", true,
     "All password protect folders will be hidden and the Password Manager will be closed."},
    {C::ClearPasswordManager, "Clear the Password Manager", "", true,
     "Delete forever all the password in the Password Manager"},
    {C::ClearCalendar, "Clear the Calendar...", "", true, "Delete forever all Events in the Calendar"},
    {C::ClearContacts, "Clear the Contacts...", "", true, "Delete all Contacts"},
    {C::ClearTasks, "Clear the Tasks", "", true, "Delete all Tasks and Alarms"},
    {C::ConfigurePrograms, "Configure Programs...", "", true, ""},
    {C::Cascade, "&Cascade", "", true, ""},
    {C::TileHorizontally, "Tile &Horizontally", "", true, ""},
    {C::TileVertically, "Tile &Vertically", "", true, ""},
    {C::Help, "Vellumkeep Help...", "F1", true, ""},
    {C::Website, "Vellumkeep Website...", "", true, ""},
    {C::About, "&About...", "", true, ""},
    {C::EmptyTrash, "Empty Trash...", "", true, ""},
    {C::ListDeleteNotes, "Delete Notes...", "", true, ""},
    {C::ListExportNotes, "Export Notes...", "", true, ""},
}};

// Compares each row's Id with its position. If DuplicateNote (1) and Save (2) were swapped, row 1
// would hold Id 2 and the answer would be false. A forgotten row is caught too: the array then
// ends in a zero-filled row whose Id reads as NewNote (0), which matches only at position 0.
constexpr bool InCommandOrder() {
    for (int i = 0; i < kCommandCount; ++i)
        if (static_cast<int>(kCommands[static_cast<std::size_t>(i)].Id) != i) return false;
    return true;
}
// A new command needs its enumerator and its row at the same position. The count is derived from
// ListExportNotes, so an enumerator placed after that one would be left out of both the table and
// this check.
static_assert(InCommandOrder(), "the command table must list every command in TCommand order");

}  // namespace

// The span points into the constant table, so it stays valid for the whole run.
std::span<const TCommandSpec> CommandTable() { return kCommands; }

// There is no range check: command must be a real enumerator, because a value cast from an outside
// number could index past the table.
const TCommandSpec& CommandSpec(TCommand command) { return kCommands[static_cast<std::size_t>(command)]; }

QString CommandCaption(TCommand command) { return QString::fromUtf8(CommandSpec(command).Caption); }

// Copies the caption while stepping over each mark. In "E&xit" the "&" at index 1 moves i to 2 and
// "x" is appended; in "Search && Replace.." the first "&" is skipped and the second is copied as
// an ordinary character. A lone "&" at the very end has nothing to mark and is dropped.
QString PlainCaption(const QString& caption) {
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // "&" marks the next character; "&&" stands for one "&".
        if (caption[i] == u'&' && ++i == caption.size()) break;
        out += caption[i];
    }
    return out;
}

// Gathers all missing commands before raising, so one run reports the full list. present must hold
// a callable, since calling an empty std::function throws std::bad_function_call instead.
void CheckCommandsPresent(const std::function<bool(TCommand)>& present) {
    QString missing;
    for (const TCommandSpec& spec : kCommands) {
        if (present(spec.Id)) continue;
        if (!missing.isEmpty()) missing += u", "_qs;
        // The number tells apart commands that share a caption: "Delete Notes..." is both #7
        // (DeleteNotes) and #66 (ListDeleteNotes).
        missing += u"\""_qs + PlainCaption(QString::fromUtf8(spec.Caption)) + u"\" (#"_qs +
                   QString::number(static_cast<int>(spec.Id)) + u')';
    }
    if (!missing.isEmpty())
        throw ECommandMissing("The main window has no menu item for: " + missing.toStdString());
}

}  // namespace notebook
