#pragma once
// The main window's commands, known by TCommand rather than by caption. Each
// has one entry in the command table: its caption (the menu text, "&" marking
// the access key), its shortcut in QKeySequence's portable text form, and
// whether its behaviour exists in this program yet. A command without its
// behaviour stays disabled whatever its enabling rule says.
//
// The forms create one menu item per command; CheckCommandsPresent, run when
// the main window is built, raises ECommandMissing when one has none, so a
// command cannot silently vanish from the menus.

#include <QString>

#include <functional>
#include <span>

#include "platform/rtl/SysUtils.h"

namespace notebook {

enum class TCommand : int {
    // File, Notes
    NewNote, DuplicateNote, Save, ImportNotes, ExportNotes, ReloadNote, RenameNote, DeleteNotes, CloseAll,
    // File, Notebook
    NewNotebook, OpenNotebook, OpenNotebookParentFolder, Backup, Restore,
    // File, Folders
    NewFolder, RenameFolder, DeleteFolder, NewProtectedFolder,
    // File, External Folder
    ImportExternal, ExportExternal, RenameExternal, DeleteExternal,
    // File
    ShredFiles, Print, Exit,
    // Edit
    Undo, Redo, Cut, Copy, Paste, Delete, SelectAll, WordCount, Preferences,
    // Format
    Heading1, Heading2, Heading3, Heading4, Heading5, Subscript, Superscript, Bold, Italic, Underline, UpperCase,
    LowerCase, SmallCaps, ClearFormatting,
    // Search
    SearchFolder, Search, SearchReplace,
    // Security
    EnterPassword, ChangeFolderPassword, ClearPasswords, ClearPasswordManager, ClearCalendar, ClearContacts,
    ClearTasks,
    // Programs, Window, Help
    ConfigurePrograms, Cascade, TileHorizontally, TileVertically, Help, Website, About,
    // Only in the tree's pop-up menu.
    EmptyTrash,
    // The note list's pop-up menu has items of its own for these two: they trigger
    // the commands but follow the list's selection.
    ListDeleteNotes, ListExportNotes,
};
inline constexpr int kCommandCount = static_cast<int>(TCommand::ListExportNotes) + 1;

struct TCommandSpec {
    TCommand Id;
    const char* Caption;   // UTF-8
    const char* Shortcut;  // QKeySequence::PortableText, "" for none
    bool Available;        // its behaviour exists
    const char* Hint;      // tool tip, "" for none
};

// Every command in TCommand order.
std::span<const TCommandSpec> CommandTable();
const TCommandSpec& CommandSpec(TCommand command);
QString CommandCaption(TCommand command);
// The caption without access-key marks ("E&xit" -> "Exit", "&&" -> "&").
QString PlainCaption(const QString& caption);

class ECommandMissing : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Raises ECommandMissing, naming every command for which present answers false.
void CheckCommandsPresent(const std::function<bool(TCommand)>& present);

// The menu items as the logic switches them.
class ICommandView {
public:
    virtual ~ICommandView() = default;
    virtual void SetCommandEnabled(TCommand command, bool enabled) = 0;
    // Shows or hides the note list pop-up menu's item of a command.
    virtual void SetListMenuItemVisible(TCommand command, bool visible) = 0;
    virtual void SetCommandText(TCommand command, const QString& text) = 0;
};

// Applies enabling rules: a command is enabled when its rule holds and its
// behaviour exists.
class TCommandSwitch {
public:
    explicit TCommandSwitch(ICommandView& view) : FView(view) {}
    void Enable(TCommand command, bool rule) { FView.SetCommandEnabled(command, rule && CommandSpec(command).Available); }
    void SetText(TCommand command, const QString& text) { FView.SetCommandText(command, text); }

private:
    ICommandView& FView;
};

}  // namespace notebook
