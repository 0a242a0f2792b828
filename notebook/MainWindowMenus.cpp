// The main window's menus, tool bars and command dispatch, built from the command table.

#include "notebook/MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QMdiArea>
#include <QMenuBar>
#include <QStyle>
#include <QIcon>
#include <QToolBar>
#include <QUrl>

#include <utility>

#include "notebook/NoteWindow.h"
#include "notebook/ShellServices.h"
#include "notebook/AboutDialog.h"
#include "notebook/logic/RichTextCommands.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/gui/Controls.h"

namespace notebook {

// --- menus and tool bar ------------------------------------------------------------

QAction* TMainWindow::AddItem(QMenu* menu, TCommand command) {
    const TCommandSpec& spec = CommandSpec(command);
    // Given a menu, the menu creates and owns the action, and CreateFileToolCommands relies on
    // that parent to find the Search menu. Without one the main window owns it, and the caller
    // must put it somewhere visible.
    QAction* a = menu ? menu->addAction(CommandCaption(command)) : new QAction(CommandCaption(command), this);
    // PortableText reads key names the same way in every language, so the table can hold plain
    // forms such as Ctrl+S.
    a->setShortcut(QKeySequence::fromString(QString::fromLatin1(spec.Shortcut), QKeySequence::PortableText));
    a->setToolTip(QString::fromUtf8(spec.Hint));
    a->setEnabled(spec.Available);
    // An unavailable command still gets its greyed item but no connection to RunCommand, so
    // enabling that item later wouldn't be enough to make it work.
    if (spec.Available) connect(a, &QAction::triggered, this, [this, command] { RunCommand(command); });
    // One action is kept per command; adding the same command again would replace the entry that
    // Action and Mirror look up.
    FActions[command] = a;
    return a;
}

// Gives null for a command that AddItem hasn't registered yet. Mirror and the pop-up menus use the
// result directly, so registration has to come first.
QAction* TMainWindow::Action(TCommand command) const {
    const auto it = FActions.find(command);
    return it == FActions.end() ? nullptr : it->second;
}

// Makes a second item for a command, for places that need their own icon, tip or visibility.
// Enabling and text follow the source, and a click is passed to the source, so the command still
// runs along one path. The shortcut isn't copied, since two actions with the same keys would be
// ambiguous to Qt.
QAction* TMainWindow::Mirror(TCommand command, QObject* owner) {
    QAction* source = Action(command);
    auto* a = new QAction(source->icon(), source->text(), owner);
    a->setEnabled(source->isEnabled());
    // The copy is the context object, so Qt drops this connection when the copy is deleted.
    // Visibility is left out on purpose of this handler: hiding the copy doesn't touch the source,
    // and the source's changes don't show it again.
    connect(source, &QAction::changed, a, [a, source] {
        a->setEnabled(source->isEnabled());
        a->setText(source->text());
    });
    connect(a, &QAction::triggered, source, &QAction::trigger);
    return a;
}

// Offers the command to the folder commands, then to the file tools, and the first that returns
// true ends the search. Backup, for example, stops at RunFileToolCommand if the folder commands
// don't claim it. Only what both refuse reaches the switch.
void TMainWindow::RunCommand(TCommand command) {
    if (RunFolderCommand(command)) return;
    if (RunFileToolCommand(command)) return;  // backup, import, export, search, preferences, programs
    switch (command) {
        case TCommand::Exit: close(); break;
        case TCommand::Cascade: FMdi->cascadeSubWindows(); break;
        case TCommand::TileHorizontally: gui::TileSubWindows(FMdi, true); break;
        case TCommand::TileVertically: gui::TileSubWindows(FMdi, false); break;
        case TCommand::About: {
            TAboutDialog box(this);
            box.exec();
            break;
        }
        case TCommand::Website:
            // An empty address means there is nothing to open, and the command does nothing.
            if (const QUrl url = ProductWebsite(); !url.isEmpty()) OpenWithDesktop(url);
            break;
        case TCommand::OpenNotebookParentFolder:
            // fromLocalFile is needed below because a plain Windows path such as C:/Notes would be
            // read as an address with the scheme "C".
            if (const QString folder = NotebookParentFolder(AppPrefs.NoteFolder); !folder.isEmpty())
                QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
            break;
        // --- rich-text, format, print and search commands
        case TCommand::Print:
            if (TNoteWindow* c = ActiveChild()) c->PrintNote();
            break;
        case TCommand::Undo:
        case TCommand::Redo:
        case TCommand::Cut:
        case TCommand::Copy:
        case TCommand::Paste:
        case TCommand::Delete:
        case TCommand::SelectAll:
            // Like the other editing commands here, this does nothing when no window is active.
            if (TNoteWindow* c = ActiveChild()) c->EditCommand(command);
            break;
        case TCommand::WordCount:
            if (TNoteWindow* c = ActiveChild()) c->ShowWordCount();
            break;
        case TCommand::Heading1:
        case TCommand::Heading2:
        case TCommand::Heading3:
        case TCommand::Heading4:
        case TCommand::Heading5:
        case TCommand::Subscript:
        case TCommand::Superscript:
        case TCommand::Bold:
        case TCommand::Italic:
        case TCommand::Underline:
        case TCommand::UpperCase:
        case TCommand::LowerCase:
        case TCommand::SmallCaps:
        case TCommand::ClearFormatting:
            if (TNoteWindow* c = ActiveChild()) c->FormatCommand(command);
            break;
        case TCommand::Search:
            if (TNoteWindow* c = ActiveChild()) c->Find1Click();
            break;
        case TCommand::SearchReplace:
            if (TNoteWindow* c = ActiveChild()) c->Replace1Click();
            break;
        // --- end of rich-text, format, print and search commands
        default: FLogic->Execute(command); break;
    }
}

// Has to run before CreateToolBar, which mirrors actions registered here, and before
// CreateFileToolCommands, which connects the program slots. Commands appear in the order listed,
// and the enabling of several menus is brought up to date just before they open.
void TMainWindow::CreateMenus() {
    using C = TCommand;
    QMenuBar* bar = menuBar();
    auto add = [this](QMenu* menu, std::initializer_list<C> commands) {
        for (C c : commands) AddItem(menu, c);
    };

    QMenu* file = bar->addMenu(u"File"_qs);
    add(file->addMenu(u"Notes"_qs), {C::NewNote, C::DuplicateNote, C::Save, C::ImportNotes, C::ExportNotes,
                                     C::ReloadNote, C::RenameNote, C::DeleteNotes, C::CloseAll});
    add(file->addMenu(u"Notebook"_qs),
        {C::NewNotebook, C::OpenNotebook, C::OpenNotebookParentFolder, C::Backup, C::Restore});
    add(file->addMenu(u"Folders"_qs), {C::NewFolder, C::RenameFolder, C::DeleteFolder, C::NewProtectedFolder});
    add(file->addMenu(u"External Folder"_qs),
        {C::ImportExternal, C::ExportExternal, C::RenameExternal, C::DeleteExternal});
    file->addSeparator();
    add(file, {C::ShredFiles, C::Print});
    file->addSeparator();
    add(file, {C::Exit});
    connect(file, &QMenu::aboutToShow, this, [this] { FLogic->FileMenuPopup(); });

    QMenu* edit = bar->addMenu(u"Edit"_qs);
    add(edit, {C::Undo, C::Redo});
    edit->addSeparator();
    add(edit, {C::Cut, C::Copy, C::Paste, C::Delete, C::SelectAll, C::WordCount});
    edit->addSeparator();
    add(edit, {C::Preferences});
    connect(edit, &QMenu::aboutToShow, this, &TMainWindow::EditMenuPopup);  // rich-text commands

    QMenu* format = bar->addMenu(u"Format"_qs);
    add(format, {C::Heading1, C::Heading2, C::Heading3, C::Heading4, C::Heading5});
    format->addSeparator();
    add(format, {C::Subscript, C::Superscript, C::Bold, C::Italic, C::Underline});
    add(format->addMenu(u"Change Case"_qs), {C::UpperCase, C::LowerCase, C::SmallCaps});
    add(format, {C::ClearFormatting});
    connect(format, &QMenu::aboutToShow, this, &TMainWindow::EditMenuPopup);  // rich-text commands

    QMenu* search = bar->addMenu(u"Search"_qs);
    add(search, {C::SearchFolder, C::Search, C::SearchReplace});
    // UpdateFormatTools is wider than the handler of Edit and Format: it looks at all the windows
    // and then calls EditMenuPopup itself.
    connect(search, &QMenu::aboutToShow, this, &TMainWindow::UpdateFormatTools);  // search commands

    QMenu* security = bar->addMenu(u"Security"_qs);
    add(security, {C::EnterPassword, C::ChangeFolderPassword, C::ClearPasswords});
    security->addSeparator();
    add(security, {C::ClearPasswordManager, C::ClearCalendar, C::ClearContacts, C::ClearTasks});
    connect(security, &QMenu::aboutToShow, this, [this] { FLogic->SecurityMenuPopup(); });

    FProgramsMenu = bar->addMenu(u"Programs"_qs);
    add(FProgramsMenu, {C::ConfigurePrograms});
    FProgramsMenu->addSeparator();
    // Makes ten empty slots, hidden and disabled for now. CreateFileToolCommands enables and
    // connects them, and a slot's position in FProgramItems is the number passed to ExecuteTool,
    // so the order must stay as it is.
    for (int i = 0; i < 10; ++i) {
        QAction* a = FProgramsMenu->addAction(QString());
        a->setVisible(false);
        a->setEnabled(false);
        FProgramItems.push_back(a);
    }

    add(bar->addMenu(u"&Window"_qs), {C::Cascade, C::TileHorizontally, C::TileVertically});

    QMenu* help = bar->addMenu(u"&Help"_qs);
    add(help, {C::Help, C::Website});
    help->addSeparator();
    add(help, {C::About});

    // Commands that live only in pop-up menus.
    AddItem(nullptr, C::EmptyTrash);
    AddItem(nullptr, C::ListDeleteNotes);  // runs as "Delete Notes..." itself
    // ExportNotes must already be in the File menu at this point, or Action would return null. The
    // list's item triggers that action, so both entries lead to the same export.
    connect(AddItem(nullptr, C::ListExportNotes), &QAction::triggered, Action(C::ExportNotes), &QAction::trigger);

    // The tree's pop-up menus carry the commands themselves, so they follow their enabling.
    FTreeMenu = new QMenu(this);
    for (C c : {C::NewNote, C::NewFolder, C::NewProtectedFolder, C::ImportNotes, C::RenameFolder, C::DeleteFolder,
                C::EmptyTrash})
        FTreeMenu->addAction(Action(c));
    FExternalMenu = new QMenu(this);
    FExternalMenu->addAction(Action(C::ImportExternal));
    // The list's menu has items of its own, so hiding one there leaves the main menu as it is.
    FListMenu = new QMenu(this);
    for (C c : {C::NewNote, C::RenameNote, C::ListDeleteNotes, C::ListExportNotes, C::RenameExternal,
                C::DeleteExternal, C::ExportExternal}) {
        // The two List commands exist only for this menu and have no main menu item to protect, so
        // they are used directly; the others are mirrored.
        QAction* item = c == C::ListDeleteNotes || c == C::ListExportNotes ? Action(c) : Mirror(c, FListMenu);
        FListMenu->addAction(item);
        // Keyed by command, so a single item of this menu can be found and shown or hidden later.
        FListItems[c] = item;
    }
}

void TMainWindow::CreateToolBar() {
    FToolBar = addToolBar(u"Main"_qs);
    // Qt's saveState and restoreState recognise a tool bar by its object name.
    FToolBar->setObjectName(u"MainToolBar"_qs);
    FToolBar->setMovable(false);
    // The desktop theme's icon where it has one, the style's own otherwise.
    struct Button { TCommand command; const char* theme; QStyle::StandardPixmap fallback; };
    const Button buttons[] = {
        {TCommand::NewFolder, "folder-new", QStyle::SP_FileDialogNewFolder},
        {TCommand::NewProtectedFolder, "folder-locked", QStyle::SP_DirClosedIcon},
        {TCommand::NewNote, "document-new", QStyle::SP_FileIcon},
        {TCommand::ExportNotes, "document-export", QStyle::SP_DialogSaveButton}};
    for (const auto& [command, theme, fallback] : buttons) {
        // The mirror gets its own icon and tip below. They last, because the mirror's change
        // handler copies only the enabling and the text.
        QAction* a = Mirror(command, FToolBar);
        a->setIcon(QIcon::fromTheme(QString::fromLatin1(theme), style()->standardIcon(fallback)));
        a->setToolTip(CommandCaption(command));
        FToolBar->addAction(a);
    }
    FToolBar->addSeparator();
    // Created without a parent; addWidget hands the box to the tool bar, which then owns it. It
    // stays empty here and is filled by FillFontNames.
    CTFontName = new QComboBox;
    CTFontName->setObjectName(u"CTFontName"_qs);
    CTFontName->setMinimumWidth(150);
    CTFontName->setEnabled(false);
    FToolBar->addWidget(CTFontName);
    CTFontSize = new QComboBox;
    CTFontSize->setObjectName(u"CTFontSize"_qs);
    // Editable so that a size missing from the list, such as 13, can be typed; FontSizeChosen
    // checks what was entered.
    CTFontSize->setEditable(true);
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
        CTFontSize->addItem(QString::number(size));
    CTFontSize->setEditText(u"10"_qs);
    CTFontSize->setEnabled(false);
    FToolBar->addWidget(CTFontSize);
    // --- the format toolbar (rich-text commands); each tool carries its command number
    connect(CTFontName, &QComboBox::textActivated, this, [this](const QString& name) { EditorFormat(fcFontName, name); });
    // textActivated is sent for a choice made by the user, not when code sets the box.
    // FollowEditorFormat can therefore move both boxes without sending a format command back.
    connect(CTFontSize, &QComboBox::textActivated, this, &TMainWindow::FontSizeChosen);
    // Each tool shows the desktop theme's icon where it has one, else its own glyph.
    struct Tool { const char* name; const char* text; const char* tip; int command; const char* theme; };
    // The name serves as object name and as key in FFormatTools. UpdateFormatTools looks for
    // "CTZoom" and the font loop below for "CTBold", "CTItalic" and "CTUnderline", so renaming one
    // means changing it there too.
    const Tool tools[] = {
        {"CTBold", "B", "Bold", fcBold, "format-text-bold"},
        {"CTItalic", "I", "Italic", fcItalic, "format-text-italic"},
        {"CTUnderline", "U", "Underline", fcUnderline, "format-text-underline"},
        {"CTSub", "x\u2082", "Subscript", fcSub, "format-text-subscript"},
        {"CTSup", "x\u00b2", "Superscript", fcSup, "format-text-superscript"},
        {"CTColor", "A", "Text Color", fcColor, "format-text-color"},
        {"CTLeft", "\u2261L", "Align Left", fcLeft, "format-justify-left"},
        {"CTCenter", "\u2261C", "Center", fcCenter, "format-justify-center"},
        {"CTRight", "\u2261R", "Align Right", fcRight, "format-justify-right"},
        {"CTBullet", "\u25cf", "Bullets", fcBullet, "format-list-unordered"},
        {"CTNumbers", "1.", "Numbering", fcNumbers, "format-list-ordered"},
        {"CTIndent", "\u21e5", "Increase Indent", fcIndent, "format-indent-more"},
        {"CTOutdent", "\u21e4", "Decrease Indent", fcOutdent, "format-indent-less"},
        {"CTInsertTable", "\u25a6", kInsertTableHint, fcInsertTable, "insert-table"},
        {"CTInsertImage", "\u25a3", "Insert Picture", fcInsertImage, "insert-image"},
        {"CTInsertLine", "\u2015", "Insert Line", fcInsertLine, "insert-horizontal-rule"},
        {"CTInsertLink", "\u2197", "Insert Link", fcInsertLink, "insert-link"},
        {"CTZoom", "\u2295", "Zoom", fcZoom, "zoom-in"},
    };
    for (const Tool& t : tools) {
        QAction* a = FToolBar->addAction(QIcon::fromTheme(QString::fromLatin1(t.theme)), QString::fromUtf8(t.text));
        a->setObjectName(QString::fromLatin1(t.name));
        a->setToolTip(QString::fromUtf8(t.tip));
        a->setData(t.command);
        // Stays disabled until UpdateFormatTools finds a window the tool can work on.
        a->setEnabled(false);
        // Copies the command number, because the tools table is local and gone once this method
        // returns.
        connect(a, &QAction::triggered, this, [this, command = t.command] { FormatToolClicked(command); });
        FFormatTools[QString::fromLatin1(t.name)] = a;
    }
    // Shows each of the three letters in the style it applies, starting from the tool bar's own
    // font. This must follow the loop above: indexing FFormatTools with a missing name would add a
    // null action, and setFont would then be called on it.
    for (const auto& [name, set] : {std::pair{"CTBold", &QFont::setBold}, std::pair{"CTItalic", &QFont::setItalic},
                                    std::pair{"CTUnderline", &QFont::setUnderline}}) {
        QFont font = FToolBar->font();
        (font.*set)(true);
        FFormatTools[QString::fromLatin1(name)]->setFont(font);
    }
    FZoomMenu = new QMenu(this);
    // FormatToolClicked sets the tick by position, so the items must keep the order of
    // kZoomLevels.
    for (int percent : kZoomLevels) {
        QAction* a = FZoomMenu->addAction(QString::number(percent) + u'%');
        a->setCheckable(true);
        a->setData(percent);
        connect(a, &QAction::triggered, this, [this, percent] {
            // The window is looked up at the click rather than when the menu is built, so the zoom
            // goes to whichever text window is active then.
            if (TNoteWindow* c = ActiveChild(); c && c->IsText()) c->SetZoom(percent);
        });
    }
    FLinesMenu = new QMenu(this);
    // The line's size travels as the value argument of EditorFormat, with the text left empty.
    for (const TLineMenuItem& line : kLineMenu)
        FLinesMenu->addAction(QString::fromUtf8(line.Caption), this,
                              [this, size = line.Size] { EditorFormat(fcInsertLine, QString(), size); });
    FTableMenu = new QMenu(this);
    for (const TTableMenuItem& item : kTableMenu) {
        QAction* a = FTableMenu->addAction(QString::fromUtf8(item.Caption), this, [this, n = item.Number] {
            // Table commands go only to a note window; other kinds of window are passed over.
            if (TNoteWindow* c = ActiveChild(); c && c->Tag() == kTagNote) c->TableCommand(n);
        });
        a->setToolTip(QString::fromUtf8(item.Hint));
    }
    // A QMenu doesn't show its actions' tool tips by default, so without this the hints set above
    // would never appear.
    FTableMenu->setToolTipsVisible(true);
    // --- end of the format toolbar
}

}  // namespace notebook
