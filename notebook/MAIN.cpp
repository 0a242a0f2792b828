/*
 * Builds the main window and joins its menus, folder tree, note list, tab strip and note windows
 * to the logic classes, which decide what is allowed. Selecting a tree node fills the global
 * ActualFolder, and the list, the commands and the opening of notes all work from it. Commands are
 * found by caption in FActions, so the menus must exist before anything that looks them up. The
 * tabs mirror the open windows and are matched to them by title, so tab text and window title have
 * to stay equal.
 */
#include "notebook/MAIN.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStyle>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "notebook/CHILDWIN.h"
#include "platform/gui/SpreadGrid.h"
#include "platform/gui/WPRichText.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/PASSWORD.h"
#include "notebook/ShellServices.h"
#include "notebook/logic/PasswordCommands.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/about.h"
#include "notebook/logic/global.h"
#include "notebook/selectfolder.h"
#include "platform/gui/Controls.h"

namespace notebook {

namespace {

// The home folder stands in when the platform names no documents folder, so the callers get a
// usable starting path.
QString DocumentsFolder() {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty()) docs = QDir::homePath();
    return docs;
}

// Turns a menu caption into the key used in FActions. A doubled ampersand is parked as \x01 while
// the single ones are removed, then comes back as one: "E&xit" gives "Exit" and "Search &&
// Replace.." gives "Search & Replace..". Without the detour both signs of the pair would be lost.
QString PlainCaption(QString caption) {
    caption.replace(u"&&"_qs, u"\x01"_qs);
    caption.remove(u'&');
    caption.replace(u"\x01"_qs, u"&"_qs);
    return caption;
}

// Used by the constructor when the help resource cannot be opened, so that the help window still
// has a page to show.
const char* const kFallbackHelp =
    "<html><body><h1>Vellumkeep Help</h1><p>The help text is not available.</p></body></html>";

// The tree's pictures by image index (only their numbering matters).
QIcon TreeImage(int image) {
    QStyle* st = QApplication::style();
    switch (image) {
        case imgFolder: return st->standardIcon(QStyle::SP_DirClosedIcon);
        case imgFolderOpen: return st->standardIcon(QStyle::SP_DirOpenIcon);
        case imgProtected:
        case imgProtectedOpen: return st->standardIcon(QStyle::SP_DirLinkIcon);
        case imgTrash: return st->standardIcon(QStyle::SP_TrashIcon);
        case imgExternal: return st->standardIcon(QStyle::SP_DriveHDIcon);
        case imgExternalOpen: return st->standardIcon(QStyle::SP_DriveNetIcon);
        case imgPasswordManager: return st->standardIcon(QStyle::SP_MessageBoxWarning);
        case imgCalendar: return st->standardIcon(QStyle::SP_FileDialogDetailedView);
        case imgContacts: return st->standardIcon(QStyle::SP_FileDialogContentsView);
        // imgTasks has no case of its own and gets this picture, like any index not listed above.
        default: return st->standardIcon(QStyle::SP_BrowserReload);
    }
}

}  // namespace

// Set by the constructor and cleared by the destructor, so it is null while no main window exists.
TMainForm* MainForm = nullptr;

// The order matters. The prompter is registered before the logic object is made, and CreateMenus
// comes before the password commands, the tool bar and the panels because these look up its
// actions by caption, some without a test for null. The start-up work of the logic itself waits
// for FormCreate.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), FPrompter(this) {
    MainForm = this;
    setWindowTitle(u"Vellumkeep"_qs);
    setWindowIcon(ProgramIcon());
    SetPrompter(&FPrompter);
    FLogic = std::make_unique<TMainFormLogic>(*this, Organizer(), MainSettingsFileName(), DocumentsFolder(),
                                              SystemSettingsEnvironment());
    CreateMenus();
    ConnectPasswordCommands();
    CreateToolBar();
    CreatePanels();
    statusBar()->showMessage(QString());

    QFile help(u":/help.html"_qs);
    const QString text = help.open(QIODevice::ReadOnly) ? QString::fromUtf8(help.readAll())
                                                        : QString::fromLatin1(kFallbackHelp);
    // The page is kept as lines; OpenHelpWindow joins them with the same line feed and so gets the
    // original text back.
    helpH.SetStrings(text.split(u'\n'));

    // Single shot, because one copied text needs one clearing; copyToClip starts it.
    cc.setSingleShot(true);
    connect(&cc, &QTimer::timeout, this, &TMainForm::ccTimer);
    // The interval is in milliseconds, so alarms are looked at every 30 seconds.
    alarmas.setInterval(30000);
    connect(&alarmas, &QTimer::timeout, this, [] { Organizer().AlarmTimerTick(); });
    alarmas.start();
}

// FPrompter is a member and dies with this window, so it is withdrawn from global use first.
// MainForm is cleared only if it still points here, which leaves a later window's pointer alone.
TMainForm::~TMainForm() {
    SetPrompter(nullptr);
    if (MainForm == this) MainForm = nullptr;
}

// The spacer is measured again afterwards, since its width depends on the left panel.
void TMainForm::FormCreate() {
    FLogic->FormCreate();
    LayoutTabSpacer();
}

// Adds a command and registers it under its plain caption. The "available" property remembers
// whether the command has any function behind it; SetRuleEnabled reads it later, so the current
// enabled state can change without losing that fact. Captions must be unique once the ampersands
// are removed, because a second one would replace the first in FActions.
QAction* TMainForm::AddItem(QMenu* menu, const QString& caption, const QKeySequence& shortcut, bool enabled) {
    QAction* a = menu->addAction(caption);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    a->setEnabled(enabled);
    a->setProperty("available", enabled);
    FActions[PlainCaption(caption)] = a;
    return a;
}

// The caption is given without shortcut ampersands: "Cascade" finds the item made as "&Cascade".
// An unknown caption gives null, which callers have to expect unless CreateMenus surely made the
// item.
QAction* TMainForm::Action(const QString& caption) const {
    const auto it = FActions.find(caption);
    return it == FActions.end() ? nullptr : it->second;
}

void TMainForm::CreateMenus() {
    QMenuBar* bar = menuBar();

    QMenu* file = bar->addMenu(u"File"_qs);
    QMenu* notes = file->addMenu(u"Notes"_qs);
    AddItem(notes, u"New Note..."_qs, QKeySequence(Qt::CTRL | Qt::Key_N));
    AddItem(notes, u"Duplicate Note..."_qs);
    connect(AddItem(notes, u"Save"_qs, QKeySequence(Qt::CTRL | Qt::Key_S), true), &QAction::triggered, this,
            &TMainForm::SaveActive);
    AddItem(notes, u"Import Notes..."_qs);
    AddItem(notes, u"Export Notes..."_qs, QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(AddItem(notes, u"Reload Note..."_qs, {}, true), &QAction::triggered, this, &TMainForm::ReloadActive);
    // Both wait for a changed note window (the File menu's enabling turns them on).
    Action(u"Save"_qs)->setEnabled(false);
    // Both keep the "available" property that AddItem set to true, so the rules in FileMenuPopup
    // can switch them on later; only the momentary state is off.
    Action(u"Reload Note..."_qs)->setEnabled(false);
    AddItem(notes, u"Rename Note..."_qs);
    AddItem(notes, u"Delete Notes..."_qs, QKeySequence(Qt::CTRL | Qt::Key_Delete));
    connect(AddItem(notes, u"Close All"_qs, {}, true), &QAction::triggered, this, &TMainForm::CloseAllChilds);
    QMenu* notebookMenu = file->addMenu(u"Notebook"_qs);
    connect(AddItem(notebookMenu, u"New Notebook..."_qs, {}, true), &QAction::triggered, this,
            [this] { FLogic->NewNotebook(); });
    connect(AddItem(notebookMenu, u"Open Notebook..."_qs, QKeySequence(Qt::CTRL | Qt::Key_O), true),
            &QAction::triggered, this, [this] { FLogic->OpenNotebook(); });
    connect(AddItem(notebookMenu, u"Open Notebook parent folder"_qs, {}, true), &QAction::triggered, this,
            &TMainForm::OpenNotebookParentFolder);
    AddItem(notebookMenu, u"Backup..."_qs);
    AddItem(notebookMenu, u"Restore..."_qs);
    QMenu* folders = file->addMenu(u"Folders"_qs);
    AddItem(folders, u"New Folder..."_qs);
    AddItem(folders, u"Rename Folder..."_qs);
    AddItem(folders, u"Delete Folder..."_qs);
    AddItem(folders, u"New Password protected Folder..."_qs);
    QMenu* external = file->addMenu(u"External Folder"_qs);
    AddItem(external, u"Import External files..."_qs);
    AddItem(external, u"Export External files..."_qs);
    AddItem(external, u"Rename External File..."_qs);
    AddItem(external, u"Delete External Files..."_qs);
    file->addSeparator();
    AddItem(file, u"Shred Files..."_qs);
    AddItem(file, u"Print..."_qs, QKeySequence(Qt::CTRL | Qt::Key_P));
    file->addSeparator();
    connect(AddItem(file, u"E&xit"_qs, {}, true), &QAction::triggered, this, &QWidget::close);
    // The enabling is worked out just before the menu appears, from the windows and the selection
    // at that moment.
    connect(file, &QMenu::aboutToShow, this, &TMainForm::FileMenuPopup);

    QMenu* edit = bar->addMenu(u"Edit"_qs);
    AddItem(edit, u"Undo"_qs, QKeySequence(Qt::CTRL | Qt::Key_Z));
    AddItem(edit, u"Redo"_qs, QKeySequence(Qt::CTRL | Qt::Key_Y));
    edit->addSeparator();
    AddItem(edit, u"Cut"_qs, QKeySequence(Qt::CTRL | Qt::Key_X));
    AddItem(edit, u"Copy"_qs, QKeySequence(Qt::CTRL | Qt::Key_C));
    AddItem(edit, u"Paste"_qs, QKeySequence(Qt::CTRL | Qt::Key_V));
    AddItem(edit, u"Delete"_qs);
    AddItem(edit, u"Select All"_qs);
    AddItem(edit, u"Selection Word Count..."_qs);
    edit->addSeparator();
    AddItem(edit, u"Preferences..."_qs);

    QMenu* format = bar->addMenu(u"Format"_qs);
    for (int i = 1; i <= 5; ++i) AddItem(format, u"Heading %1"_qs.arg(i));
    format->addSeparator();
    AddItem(format, u"Subscript"_qs);
    AddItem(format, u"Superscript"_qs);
    AddItem(format, u"Bold"_qs, QKeySequence(Qt::CTRL | Qt::Key_B));
    AddItem(format, u"Italic"_qs, QKeySequence(Qt::CTRL | Qt::Key_I));
    AddItem(format, u"Underline"_qs, QKeySequence(Qt::CTRL | Qt::Key_U));
    QMenu* changeCase = format->addMenu(u"Change Case"_qs);
    AddItem(changeCase, u"Upper Case"_qs);
    AddItem(changeCase, u"Lower Case"_qs);
    AddItem(changeCase, u"Small Caps"_qs);
    AddItem(format, u"Clear Formatting"_qs);

    QMenu* search = bar->addMenu(u"Search"_qs);
    AddItem(search, u"Search in Current Folder.."_qs);
    AddItem(search, u"Search..."_qs, QKeySequence(Qt::CTRL | Qt::Key_F));
    AddItem(search, u"Search && Replace.."_qs);

    QMenu* security = bar->addMenu(u"Security"_qs);
    AddItem(security, u"Enter Password..."_qs, QKeySequence(Qt::CTRL | Qt::Key_T));
    AddItem(security, u"Change Folder Password..."_qs);
    AddItem(security, u"Clear Passwords"_qs, QKeySequence(Qt::CTRL | Qt::Key_H));
    security->addSeparator();
    AddItem(security, u"Clear the Password Manager"_qs);
    AddItem(security, u"Clear the Calendar..."_qs);
    AddItem(security, u"Clear the Contacts..."_qs);
    AddItem(security, u"Clear the Tasks"_qs);
    connect(security, &QMenu::aboutToShow, this, &TMainForm::SecurityMenuPopup);

    FProgramsMenu = bar->addMenu(u"Programs"_qs);
    AddItem(FProgramsMenu, u"Configure Programs..."_qs);
    FProgramsMenu->addSeparator();
    // Ten slots are made once and stay hidden until SetProgramEntries gives them a caption. Their
    // number is the limit for configured programs.
    for (int i = 0; i < 10; ++i) {
        QAction* a = FProgramsMenu->addAction(QString());
        a->setVisible(false);
        a->setEnabled(false);
        FProgramItems.push_back(a);
    }

    QMenu* window = bar->addMenu(u"&Window"_qs);
    connect(AddItem(window, u"&Cascade"_qs, {}, true), &QAction::triggered, this,
            [this] { FMdi->cascadeSubWindows(); });
    connect(AddItem(window, u"Tile &Horizontally"_qs, {}, true), &QAction::triggered, this,
            [this] { gui::TileSubWindows(FMdi, true); });
    connect(AddItem(window, u"Tile &Vertically"_qs, {}, true), &QAction::triggered, this,
            [this] { gui::TileSubWindows(FMdi, false); });

    QMenu* help = bar->addMenu(u"&Help"_qs);
    connect(AddItem(help, u"Vellumkeep Help..."_qs, QKeySequence(Qt::Key_F1), true), &QAction::triggered, this,
            &TMainForm::OpenHelpWindow);
    connect(AddItem(help, u"Vellumkeep Website..."_qs, {}, true), &QAction::triggered, this,
            &TMainForm::WebsiteClick);
    help->addSeparator();
    connect(AddItem(help, u"&About..."_qs, {}, true), &QAction::triggered, this, &TMainForm::AboutClick);

    // A command that lives only in the tree's pop-up menu.
    {
        // Made without AddItem because it belongs to no menu of the bar. It gets the same property
        // and the same kind of key, so Action and SetCommand treat it like the others.
        QAction* a = new QAction(u"Empty Trash..."_qs, this);
        a->setEnabled(false);
        a->setProperty("available", false);
        FActions[u"Empty Trash..."_qs] = a;
    }
    // The tree's pop-up menus carry the commands themselves, so they follow their enabling.
    FTreeMenu = new QMenu(this);
    for (const char* caption : {"New Note...", "New Folder...", "New Password protected Folder...", "Import Notes...",
                                "Rename Folder...", "Delete Folder...", "Empty Trash..."})
        if (QAction* a = Action(QString::fromLatin1(caption))) FTreeMenu->addAction(a);
    FExternalMenu = new QMenu(this);
    FExternalMenu->addAction(Action(u"Import External files..."_qs));
    // The list's menu: its own "Delete Notes..." and "Export Notes..." are enabled by
    // the list's selection alone; the rest are the commands.
    FListMenu = new QMenu(this);
    for (const char* caption : {"New Note...", "Rename Note...", "Delete Notes...", "Export Notes...",
                                "Rename External File...", "Delete External Files...", "Export External files..."}) {
        const QString c = QString::fromLatin1(caption);
        QAction* command = Action(c);
        // These two get a separate action that forwards its trigger to the command, so the list
        // can enable them without touching the menu bar's item. The others are the shared actions
        // themselves. FListItems keeps both kinds by caption, which lets DocumentsPopup show and
        // hide them alike.
        if (c == u"Delete Notes..." || c == u"Export Notes...") {
            QAction* own = FListMenu->addAction(c);
            if (command) connect(own, &QAction::triggered, command, &QAction::trigger);
            FListItems[c] = own;
        } else if (command) {
            FListMenu->addAction(command);
            FListItems[c] = command;
        }
    }
}

void TMainForm::CreateToolBar() {
    FToolBar = addToolBar(u"Main"_qs);
    FToolBar->setObjectName(u"MainToolBar"_qs);
    FToolBar->setMovable(false);
    QStyle* st = style();
    struct Cmd { const char* caption; QStyle::StandardPixmap icon; };
    for (const Cmd c : {Cmd{"New Folder...", QStyle::SP_FileDialogNewFolder},
                        Cmd{"New Password protected Folder...", QStyle::SP_DirClosedIcon},
                        Cmd{"New Note...", QStyle::SP_FileIcon},
                        Cmd{"Export Notes...", QStyle::SP_DialogSaveButton}}) {
        // The caption must be spelt exactly as in CreateMenus, since it is the only link between
        // the button and its command. A button whose command is not found stays disabled.
        QAction* menuItem = Action(QString::fromLatin1(c.caption));
        QAction* a = FToolBar->addAction(st->standardIcon(c.icon), QString::fromLatin1(c.caption));
        a->setToolTip(QString::fromLatin1(c.caption));
        a->setEnabled(false);
        // The button follows its menu command's enabled state and triggers it.
        if (menuItem) {
            connect(menuItem, &QAction::changed, a, [a, menuItem] { a->setEnabled(menuItem->isEnabled()); });
            connect(a, &QAction::triggered, menuItem, &QAction::trigger);
        }
    }
    FToolBar->addSeparator();
    CTFontName = new QComboBox;
    CTFontName->setObjectName(u"CTFontName"_qs);
    CTFontName->setMinimumWidth(150);
    CTFontName->setEnabled(false);
    FToolBar->addWidget(CTFontName);
    CTFontSize = new QComboBox;
    CTFontSize->setObjectName(u"CTFontSize"_qs);
    // The box is editable, so a size outside this list can be typed as well.
    CTFontSize->setEditable(true);
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
        CTFontSize->addItem(QString::number(size));
    CTFontSize->setEditText(u"10"_qs);
    CTFontSize->setEnabled(false);
    FToolBar->addWidget(CTFontSize);
    struct Tool { const char* name; const char* text; const char* tip; };
    const Tool tools[] = {
        {"CTBold", "B", "Bold"},           {"CTItalic", "I", "Italic"},
        {"CTUnderline", "U", "Underline"}, {"CTSub", "x\u2082", "Subscript"},
        {"CTSup", "x\u00b2", "Superscript"}, {"CTColor", "A", "Text Color"},
        {"CTLeft", "\u2261L", "Align Left"}, {"CTCenter", "\u2261C", "Center"},
        {"CTRight", "\u2261R", "Align Right"}, {"CTBullet", "\u25cf", "Bullets"},
        {"CTNumbers", "1.", "Numbering"},  {"CTIndent", "\u21e5", "Increase Indent"},
        {"CTOutdent", "\u21e4", "Decrease Indent"}, {"CTInsertTable", "\u25a6", "Insert Table"},
        {"CTInsertImage", "\u25a3", "Insert Picture"}, {"CTInsertLine", "\u2015", "Insert Line"},
        {"CTInsertLink", "\u2197", "Insert Link"}, {"CTZoom", "\u2295", "Zoom"},
    };
    for (const Tool& t : tools) {
        // Some of the texts contain signs beyond Latin-1 and are stored as UTF-8, unlike the plain
        // names and tips; reading them as Latin-1 would garble them.
        QAction* a = FToolBar->addAction(QString::fromUtf8(t.text));
        a->setObjectName(QString::fromLatin1(t.name));
        a->setToolTip(QString::fromLatin1(t.tip));
        a->setEnabled(false);
        FFormatTools[QString::fromLatin1(t.name)] = a;
    }
    QFont bold = FToolBar->font();
    bold.setBold(true);
    // The names must match the table above. The map's index operator adds a null entry for an
    // unknown name, and the call on it would crash. SetExtraButtonsVisible relies on the same
    // names.
    FFormatTools[u"CTBold"_qs]->setFont(bold);
    QFont italic = FToolBar->font();
    italic.setItalic(true);
    FFormatTools[u"CTItalic"_qs]->setFont(italic);
    QFont underline = FToolBar->font();
    underline.setUnderline(true);
    FFormatTools[u"CTUnderline"_qs]->setFont(underline);
}

// Stacks the tab strip above a splitter that holds the left panel and the area of the note
// windows. The left panel is split again, with the tree on top and the note list below.
// CreateMenus must have run, because the three arrange buttons use its actions without a test for
// null.
void TMainForm::CreatePanels() {
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tabpanel = new QWidget;
    auto* tabRow = new QHBoxLayout(tabpanel);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    TabSpacer = new QWidget;
    auto* spacerRow = new QHBoxLayout(TabSpacer);
    spacerRow->setContentsMargins(0, 0, 2, 0);
    spacerRow->addStretch();
    // Small picture buttons: the spacer is only as wide as the left panel.
    const std::pair<const char*, QStyle::StandardPixmap> arrangeButtons[] = {
        {"&Cascade", QStyle::SP_TitleBarNormalButton},
        {"Tile &Horizontally", QStyle::SP_ToolBarVerticalExtensionButton},
        {"Tile &Vertically", QStyle::SP_ToolBarHorizontalExtensionButton}};
    for (const auto& [caption, pixmap] : arrangeButtons) {
        // The buttons share the menu's own actions, so a click does the same as the menu item, and
        // the picture set here belongs to that item too.
        QAction* action = Action(PlainCaption(QString::fromLatin1(caption)));
        action->setIcon(style()->standardIcon(pixmap));
        auto* b = new QToolButton;
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setAutoRaise(true);
        spacerRow->addWidget(b);
    }
    tabRow->addWidget(TabSpacer);
    tabset1 = new QTabBar;
    tabset1->setDocumentMode(true);
    // This signal comes on every click, also on the tab that is already current, so such a click
    // still brings its window to the front. It arrives before the tab bar has changed its index,
    // and TabClicked reads that index, hence the explicit setCurrentIndex. A click beside the tabs
    // gives -1 and keeps the current one.
    connect(tabset1, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0) tabset1->setCurrentIndex(index);
        TabClicked();
    });
    tabRow->addWidget(tabset1, 1);
    tabpanel->setVisible(false);
    column->addWidget(tabpanel);

    FMainSplitter = new QSplitter(Qt::Horizontal);
    Panel1 = new QWidget;
    auto* leftColumn = new QVBoxLayout(Panel1);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    FLeftSplitter = new QSplitter(Qt::Vertical);
    TreeView1 = new QTreeWidget;
    TreeView1->setHeaderHidden(true);
    TreeView1->setRootIsDecorated(false);
    TreeView1->setItemsExpandable(true);
    TreeView1->setExpandsOnDoubleClick(true);
    TreeView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeView1->setUniformRowHeights(true);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    TreeView1->setProperty("menu", 1);  // 0 none, 1 the normal pop-up menu, 2 External Files
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { ProcessTreeViewChange(node, true); });
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] { TreeDoubleClick(); });
    connect(TreeView1, &QWidget::customContextMenuRequested, this, &TMainForm::TreePopup);
    FLeftSplitter->addWidget(TreeView1);

    Panel4 = new QWidget;
    auto* listColumn = new QVBoxLayout(Panel4);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    QPalette dark = bar->palette();
    dark.setColor(QPalette::Window, QColor(0x3c, 0x3c, 0x3c));
    dark.setColor(QPalette::WindowText, Qt::white);
    bar->setPalette(dark);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(4, 2, 4, 2);
    opnewwi = new QCheckBox;
    auto* label = new gui::TClickLabel(u"Open Notes in a New Window"_qs);
    label->setPalette(dark);
    connect(label, &gui::TClickLabel::clicked, opnewwi, &QCheckBox::toggle);
    barRow->addWidget(opnewwi);
    barRow->addWidget(label, 1);
    listColumn->addWidget(bar);
    documents = new QListWidget;
    // The list sorts itself, so a row number says nothing about the order in which the titles were
    // added. Code that needs a certain note has to go by the item's text.
    documents->setSortingEnabled(true);
    documents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    documents->setDragEnabled(true);
    documents->setPalette(TreeView1->palette());
    documents->setIconSize(QSize(16, 16));
    documents->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see the keys released in the list, which open the note the selection has
    // moved to.
    documents->installEventFilter(this);
    connect(documents, &QListWidget::itemClicked, this, [this] { DocumentsClick(ShiftKeyDown(), AltKeyDown()); });
    connect(documents, &QWidget::customContextMenuRequested, this, &TMainForm::DocumentsPopup);
    listColumn->addWidget(documents, 1);
    FLeftSplitter->addWidget(Panel4);
    // Neither part can be dragged down to nothing, so both tree and list stay reachable.
    FLeftSplitter->setCollapsible(0, false);
    FLeftSplitter->setCollapsible(1, false);
    leftColumn->addWidget(FLeftSplitter);

    FMdi = new QMdiArea;
    FMdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FMdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Qt also sends this signal with a null window when none is active; the cast then gives null
    // and nothing is done.
    connect(FMdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        if (auto* child = qobject_cast<TMDIChild*>(w)) ChildActivated(child);
    });

    FMainSplitter->addWidget(Panel1);
    FMainSplitter->addWidget(FMdi);
    FMainSplitter->setStretchFactor(1, 1);
    // The left panel starts 185 pixels wide, and the stretch factor above lets the window area
    // take the extra room when the main window grows.
    FMainSplitter->setSizes({185, 800});
    connect(FMainSplitter, &QSplitter::splitterMoved, this, [this] { LayoutTabSpacer(); });
    connect(FLeftSplitter, &QSplitter::splitterMoved, this, [this] { LayoutPanel4(); });
    column->addWidget(FMainSplitter, 1);
    setCentralWidget(central);
}

// --- layout ------------------------------------------------------------------

void TMainForm::LayoutPanel4() {
    // The height that tree and list share, without the splitter's handle. Before the first layout
    // it can be zero or less, and then there is nothing to divide.
    const int total = FLeftSplitter->height() - FLeftSplitter->handleWidth();
    if (total <= 0) return;
    // A height restored by ApplyLayout has priority over the present one as long as it is pending;
    // -1 means none is pending. It is asked for again at each call, so a clamp made while the
    // window was still small does not stick.
    const int wanted = FPendingP4H >= 0 ? FPendingP4H : Panel4->height();
    const int h = ClampPanel4Height(wanted, total);
    // The stored height waits until the window has its final size: a window to be
    // maximised is first shown at its normal size, which would cut it.
    if (FPendingP4H >= 0 && FShown && isMaximized() == FPendingMax) FPendingP4H = -1;
    // The list gets h and the tree the rest: with a total of 600 and h of 200 the sizes are 400
    // and 200. Nothing is set when the height already fits.
    if (h != Panel4->height()) FLeftSplitter->setSizes({total - h, h});
}

// The spacer takes its width from the left panel and the splitter handle, which places the tabs
// over the window area. It has to be called whenever the splitter or the window changes size.
void TMainForm::LayoutTabSpacer() {
    TabSpacer->setFixedWidth(TabSpacerWidth(Panel1->width(), FMainSplitter->handleWidth()));
}

// Passing false means that no window is in the middle of closing.
void TMainForm::UpdateTabPanel() { SetTabs(false); }

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    LayoutPanel4();
    LayoutTabSpacer();
}

// A window can be shown many times, but the part below the test runs only the first time. FShown
// is set before LayoutPanel4 because that method uses it to decide whether the pending height may
// be dropped.
void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShown) return;
    FShown = true;
    LayoutPanel4();
    LayoutTabSpacer();
    FLogic->FormShow();
}

// The logic has the last word: when FormClose returns false the event is ignored and the window
// stays open.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (FLogic->FormClose())
        event->accept();
    else
        event->ignore();
}

// --- IMainView -------------------------------------------------------------------

TMainWindowLayout TMainForm::CurrentLayout() const {
    TMainWindowLayout l;
    l.MainMax = isMaximized();
    // While maximised the restored geometry is what a later start needs.
    const QRect g = isMaximized() ? normalGeometry() : geometry();
    l.Left = g.left();
    l.Top = g.top();
    l.Width = g.width();
    l.Height = g.height();
    // P4H covers the whole lower panel with its dark bar, while DocuHeight is the list alone.
    l.P4H = Panel4->height();
    l.DocuHeight = documents->height();
    return l;
}

// Only the maximised bit is set or cleared, so other window states survive. The pending height and
// the state it waits for are stored before LayoutPanel4 runs, because that method reads both and
// may find the window not yet in its final size.
void TMainForm::ApplyLayout(const TMainWindowLayout& l) {
    if (l.MainMax) {
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        setWindowState(windowState() & ~Qt::WindowMaximized);
        setGeometry(l.Left, l.Top, l.Width, l.Height);
    }
    FPendingP4H = l.P4H;
    FPendingMax = l.MainMax;
    LayoutPanel4();
}

// Pairs the caption of each menu slot with the path at the same index in tholder and stops at the
// shorter of the two. With three paths and ten slots the result has three entries.
std::vector<TProgramEntry> TMainForm::ProgramEntries() const {
    std::vector<TProgramEntry> out;
    const QStringList& paths = tholder.Strings();
    for (int i = 0; i < paths.size() && i < static_cast<int>(FProgramItems.size()); ++i)
        out.push_back({FProgramItems[i]->text(), paths[i]});
    return out;
}

// The inverse of ProgramEntries. Three entries fill and show slots 0 to 2, while slots 3 to 9 are
// blanked and hidden. Paths are appended inside the loop over the slots, so an eleventh entry is
// neither shown nor kept, and captions and paths stay aligned.
void TMainForm::SetProgramEntries(const std::vector<TProgramEntry>& entries) {
    tholder.Strings().clear();
    for (std::size_t i = 0; i < FProgramItems.size(); ++i) {
        const bool used = i < entries.size();
        FProgramItems[i]->setText(used ? entries[i].Caption : QString());
        FProgramItems[i]->setVisible(used);
        if (used) tholder.Strings().append(entries[i].Path);
    }
}

void TMainForm::SetExtraButtonsVisible(bool visible) {
    FFormatTools[u"CTSub"_qs]->setVisible(visible);
    FFormatTools[u"CTSup"_qs]->setVisible(visible);
}

// The namespace is spelt out because the bare name would find this member first and hide the free
// function.
QString TMainForm::SelectNotebookFolder() { return notebook::SelectNotebookFolder(DocumentsFolder(), FPrompter); }

// Qt returns an empty string when the user cancels, and that is passed on as it is.
QString TMainForm::BrowseForFolder(const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(this, caption, start);
}

// Rebuilds the whole tree from the folders of the open notebook and does nothing while no notebook
// is set. All earlier QTreeWidgetItem pointers are invalid afterwards. No node is selected here,
// so the list is left empty; callers choose a node themselves, as SelectFirstTreeNode does.
void TMainForm::PopulateTreeView() {
    if (AppPrefs.NoteFolder.isEmpty()) return;
    const double dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    // The row height follows the screen: 19 pixels at 96 dpi, and at 144 dpi 28.5, rounded to 29.
    TreeView1->setStyleSheet(u"QTreeView::item { height: %1px; }"_qs.arg(qRound(19 * dpi / 96.0)));
    // Keeps currentItemChanged quiet while the old nodes go and the new ones come.
    // ProcessTreeViewChange would otherwise run on a half-built tree and change ActualFolder.
    const QSignalBlocker quiet(TreeView1);
    TreeView1->clear();
    AssignNotebookFolders(AppPrefs);
    CreateNotebookFolders(AppPrefs);
    // Every new node goes in at index 0 and pushes the earlier ones down, so the calls below run
    // from the bottom entry to the top one. The picture's index is also stored under UserRole,
    // where ProcessTreeViewChange reads it to tell the kinds of node apart.
    auto addTop = [this](const QString& text, int image) {
        auto* item = new QTreeWidgetItem({text});
        item->setData(0, Qt::UserRole, image);
        item->setIcon(0, TreeImage(image));
        TreeView1->insertTopLevelItem(0, item);
        return item;
    };
    addTop(u"Trash"_qs, imgTrash);
    QString password;
    // The external folder counts as open only if its check file exists and the password lookup
    // answers 1. The existence test comes first, so no lookup is made for a missing file.
    const bool extOpen =
        QFileInfo::exists(AppPrefs.ExtFolder + QLatin1String(kCheckFileName)) &&
        FindSessionPassword(AppPrefs.ExtFolder + QLatin1String(kCheckFileName), password, false, false) == 1;
    addTop(u"External Files"_qs, extOpen ? imgExternalOpen : imgExternal);
    addTop(u"Tasks & Timers"_qs, imgTasks);
    addTop(u"Contacts"_qs, imgContacts);
    addTop(u"Calendar"_qs, imgCalendar);
    addTop(u"Password Manager"_qs, imgPasswordManager);
    // Added last, so the notebook's own folder becomes the first top-level node.
    // SelectFirstTreeNode and populateandexpand depend on finding it at index 0.
    QTreeWidgetItem* root = addTop(FolderName(AppPrefs.NoteFolder), imgFolder);
    FileLook(AppPrefs.NoteFolder, root);
    root->setExpanded(true);
    documents->clear();
    SetCommand(u"Rename External File..."_qs, false);
    SetCommand(u"Delete Notes..."_qs, false);
    SetCommand(u"New Password protected Folder..."_qs, false);
}

// Signals are live here, so making the node current also runs ProcessTreeViewChange, which sets
// ActualFolder and fills the list.
void TMainForm::SelectFirstTreeNode() {
    if (TreeView1->topLevelItemCount() > 0) TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
}

void TMainForm::UpdateFormatTools() {
    // No note window can be open yet: every format tool waits for one.
    CTFontName->setEnabled(false);
    CTFontSize->setEnabled(false);
    for (auto& [name, action] : FFormatTools) action->setEnabled(false);
}

void TMainForm::FillFontNames() {
    CTFontName->clear();
    CTFontName->addItems(QFontDatabase::families());
}

void TMainForm::FocusTree() { TreeView1->setFocus(); }

// Keeps to one help window: an open one, even if minimised, is brought forward instead of making
// another. A new one must be initialised before SetTabs, which reads its title. It is the newest
// child and the tabs follow creation order, so its tab is the last.
void TMainForm::OpenHelpWindow() {
    for (TMDIChild* c : Children()) {
        if (c->Tag() == kChildHelp) {
            if (c->isMinimized()) c->showNormal();
            FMdi->setActiveSubWindow(c);
            c->raise();
            return;
        }
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* child = new TMDIChild;
    FMdi->addSubWindow(child);
    connect(child, &TMDIChild::Closing, this, [this] { SetTabs(true); });
    child->setWindowIcon(ProgramIcon());
    child->init(QString(), u"Vellumkeep Help"_qs, QString(), kChildHelp, true);
    child->LoadHelp(helpH.Strings().join(u'\n').toUtf8());
    child->showMaximized();
    FMdi->setActiveSubWindow(child);
    child->editorRTF->setFocus();
    SetTabs(false);
    tabset1->setCurrentIndex(tabset1->count() - 1);
    QApplication::restoreOverrideCursor();
}

void TMainForm::MaximizeActiveChild() {
    if (QMdiSubWindow* w = FMdi->activeSubWindow()) w->showMaximized();
}

bool TMainForm::OfferTempFilesForShredding() {
    // The shredding offer arrives with external files; until then nothing is
    // ever decrypted to a temporary copy, so there is nothing to offer.
    return false;
}

void TMainForm::CloseSearchWindow() {
    // The search window arrives with the search commands; none can be open yet.
}

// Children returns a list of its own, so the loop is not disturbed when windows leave the area
// while closing.
void TMainForm::CloseAllChilds() {
    // Each note window saves itself when changed.
    for (TMDIChild* c : Children()) c->close();
}

// --- commands ----------------------------------------------------------------------

void TMainForm::SetRuleEnabled(const QString& caption, bool rule) {
    // A command whose module has not arrived yet stays off whatever the rule says.
    QAction* a = Action(caption);
    // An unknown caption is passed over. Both conditions must hold: a rule of true on a command
    // marked as not available still leaves it disabled.
    if (a) a->setEnabled(rule && a->property("available").toBool());
}

// Collects the state of windows, list and folder, lets FileMenuEnabling judge it and applies the
// answers. Besides the menu's opening, it is run when a note window is activated or changes its
// state and before the list's pop-up menu, so shortcuts follow the same rules without the menu
// having been opened.
void TMainForm::FileMenuPopup() {
    TMenuState s;
    s.ChildCount = static_cast<int>(FMdi->subWindowList().size());
    // Without an active child the three fields about it keep the defaults of TMenuState.
    if (TMDIChild* c = ActiveChild()) {
        s.ActiveIsNote = c->Tag() == kChildNote;
        s.ActiveChanged = c->changed;
        s.ActiveIsSpreadsheet = !c->IsText();
    }
    s.ListSelectionCount = static_cast<int>(documents->selectedItems().size());
    s.FolderKind = ActualFolder.Kind;
    const TFileMenuEnabling e = FileMenuEnabling(s);
    SetRuleEnabled(u"Close All"_qs, e.CloseAll);
    SetRuleEnabled(u"Export Notes..."_qs, e.ExportNotes);
    SetRuleEnabled(u"Reload Note..."_qs, e.ReloadNote);
    SetRuleEnabled(u"Save"_qs, e.Save);
    SetRuleEnabled(u"Duplicate Note..."_qs, e.DuplicateNote);
    SetRuleEnabled(u"Import External files..."_qs, e.ImportExternal);
    QAction* print = Action(u"Print..."_qs);
    print->setText(e.PrintCaption);
    SetRuleEnabled(u"Print..."_qs, e.Print);
}

namespace {
// What the password commands need of the main window: its note windows.
class TMainFormPasswordView : public IPasswordCommandsView {
public:
    // Takes a snapshot of the windows, so an index means the same window for the whole command
    // even while windows are being closed. The entries are QPointers and turn null when their
    // window is destroyed.
    explicit TMainFormPasswordView(TMainForm& form) : FForm(form) {
        for (TMDIChild* c : form.Children()) FChildren.emplace_back(c);
    }
    QString AskPassword(int kind) override { return notebook::AskPassword(kind); }
    void PopulateTreeView() override { FForm.PopulateTreeView(); }
    void EnableDisableFormatTools() override { FForm.UpdateFormatTools(); }
    int NoteWindowCount() const override { return static_cast<int>(FChildren.size()); }
    // A window that is gone reports itself as help, and the other methods answer for it with an
    // empty password, unchanged and no action.
    bool NoteWindowIsHelp(int i) const override { return !Child(i) || Child(i)->Tag() == kChildHelp; }
    QString NoteWindowPassword(int i) const override { return Child(i) ? Child(i)->password : QString(); }
    bool NoteWindowChanged(int i) const override { return Child(i) && Child(i)->changed; }
    void SaveNoteWindow(int i) override {
        if (Child(i)) Child(i)->saveDocu();
    }
    void CloseNoteWindow(int i) override {
        if (Child(i)) Child(i)->close();
    }

private:
    // The index is not checked here; it must lie between 0 and NoteWindowCount() - 1. The result
    // may be null.
    TMDIChild* Child(int i) const { return FChildren[static_cast<std::size_t>(i)]; }
    TMainForm& FForm;
    std::vector<QPointer<TMDIChild>> FChildren;
};
}  // namespace

void TMainForm::ConnectPasswordCommands() {
    QAction* enter = Action(u"Enter Password..."_qs);
    enter->setEnabled(true);
    enter->setToolTip(u"The encrypted folder will remain invisible until you enter the proper password."_qs);
    connect(enter, &QAction::triggered, this, [this] {
        // The view is made anew for each command, because its list of windows is fixed when it is
        // constructed.
        TMainFormPasswordView view(*this);
        TPasswordCommands(view, Organizer(), Prompter()).GetPassword();
    });
    QAction* clear = Action(u"Clear Passwords"_qs);
    clear->setToolTip(u"All password protect folders will be hidden and the Password Manager will be closed."_qs);
    connect(clear, &QAction::triggered, this, [this] {
        TMainFormPasswordView view(*this);
        TPasswordCommands(view, Organizer(), Prompter()).ClearPasswords();
    });
}

// ClearClip is in seconds and the timer wants milliseconds, so 20 becomes 20000. With 0 or less no
// countdown is started.
void TMainForm::copyToClip(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    if (AppPrefs.ClearClip > 0) cc.start(AppPrefs.ClearClip * 1000);  // restarts a running countdown
}

void TMainForm::ccTimer() {
    cc.stop();
    QGuiApplication::clipboard()->clear();
}

void TMainForm::SecurityMenuPopup() {
    TMenuState s;
    s.FolderKind = ActualFolder.Kind;
    // A count of -1 tells the rules that there is no password list at all, as distinct from 0 for
    // an empty one.
    s.SessionPasswordCount = SessionPasswords ? static_cast<int>(SessionPasswords->size()) : -1;
    const TSecurityMenuEnabling e = SecurityMenuEnabling(s);
    SetRuleEnabled(u"Clear Passwords"_qs, e.ClearPasswords);
    SetRuleEnabled(u"Change Folder Password..."_qs, e.ChangeFolderPassword);
}

void TMainForm::WebsiteClick() {
    const QUrl target = ProductWebsite();
    if (!target.isEmpty()) QDesktopServices::openUrl(target);
}

void TMainForm::AboutClick() {
    TAboutBox box(this);
    box.exec();
}

// For a notebook in /data/books/Work this opens /data/books. The path is turned into a file URL,
// so the desktop shows it in its own file manager.
void TMainForm::OpenNotebookParentFolder() {
    if (AppPrefs.NoteFolder.isEmpty()) return;
    QDir parent(AppPrefs.NoteFolder);
    parent.cdUp();
    QDesktopServices::openUrl(QUrl::fromLocalFile(parent.absolutePath()));
}

// --- tree and note list ----------------------------------------------------------

void TMainForm::AddFolderNodes(QTreeWidgetItem* parent, const std::vector<TFolderNode>& nodes) {
    // Walks the folder tree depth first. Giving the parent to the constructor both places the item
    // and makes the parent its owner, so nothing has to be freed here.
    for (const TFolderNode& n : nodes) {
        auto* item = new QTreeWidgetItem(parent, {n.Text});
        const int image = n.Protected ? imgProtected : imgFolder;
        item->setData(0, Qt::UserRole, image);
        item->setIcon(0, TreeImage(image));
        AddFolderNodes(item, n.Children);
    }
}

// If the folder cannot be listed, false is returned and Node gets no children; nothing is added
// halfway, since the whole list is read before the first node is made.
bool TMainForm::FileLook(const QString& Folder, QTreeWidgetItem* Node) {
    std::vector<TFolderNode> nodes;
    if (!ListNoteFolders(Folder, nodes)) return false;
    AddFolderNodes(Node, nodes);
    return true;
}

namespace {
// Counts the ancestors: the notebook's node has level 0, a folder in it level 1 and a folder
// inside that one level 2.
int NodeLevel(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node->parent(); p; p = p->parent()) ++level;
    return level;
}

// Display names from the first level below the root down to node.
QStringList NodeNames(const QTreeWidgetItem* node) {
    // The loop ends before the top-level node, so that name is left out, and prepending turns the
    // upward walk into top-down order. For "Mail" inside "Work" the result is Work, Mail. A
    // top-level node or null gives an empty list.
    QStringList names;
    for (const QTreeWidgetItem* n = node; n && n->parent(); n = n->parent()) names.prepend(n->text(0));
    return names;
}
}  // namespace

// Drops the node's own name, so the path is that of its parent with Tail added. For "Mail" inside
// "Work" only Work goes into the path; for a first-level folder no names remain.
QString TMainForm::getNodePath(QTreeWidgetItem* Node, const QString& Tail) const {
    QStringList ancestors = NodeNames(Node);
    if (!ancestors.isEmpty()) ancestors.removeLast();
    return NodeFolderPath(ancestors) + Tail;
}

// Unlike getNodePath this keeps the node's own name in the list.
QString TMainForm::getUserFolder(QTreeWidgetItem* Node) const { return UserFolderPath(NodeNames(Node)); }

void TMainForm::SetCommand(const QString& caption, bool enabled) { SetRuleEnabled(caption, enabled); }

// Describes the node to ProcessNode and applies the answer: ActualFolder, the kind of pop-up menu
// and the enabled commands. UpdateDocuments is false when only the folder data is wanted, and the
// list then stays as it is. A null node changes nothing, so ActualFolder keeps its last value.
void TMainForm::ProcessTreeViewChange(QTreeWidgetItem* Node, bool UpdateDocuments) {
    if (!Node) return;
    TNodeInfo info;
    info.Level = NodeLevel(Node);
    info.Image = Node->data(0, Qt::UserRole).toInt();
    info.Text = Node->text(0);
    info.Path = NodeNames(Node);
    // Top-level nodes have no parent item, so their position comes from the tree itself. In the
    // order built by PopulateTreeView the notebook is 0, the Password Manager 1 and Trash 6.
    info.IndexInParent =
        Node->parent() ? Node->parent()->indexOfChild(Node) : TreeView1->indexOfTopLevelItem(Node);
    info.HasChildren = Node->childCount() > 0;
    const TNodeResult r = ProcessNode(info);
    // Must be set before the list is filled further down, because GetExternal reads the folder's
    // password from the global.
    ActualFolder = r.Folder;
    const TTreeCommands& c = r.Commands;
    // The numbers are those TreePopup acts on: 0 for no menu, 2 for the external one, otherwise 1.
    TreeView1->setProperty("menu", c.NoMenu ? 0 : c.ExternalMenu ? 2 : 1);
    SetCommand(u"Rename Folder..."_qs, c.RenameFolder);
    if (r.PasswordUndetermined) Prompter().Warn(QString::fromLatin1(kUndeterminedPassword));
    SetCommand(u"Empty Trash..."_qs, c.EmptyTrash);
    SetCommand(u"Delete Folder..."_qs, c.DeleteFolder);
    SetCommand(u"Import Notes..."_qs, c.ImportNotes);
    SetCommand(u"New Folder..."_qs, c.NewFolder);
    SetCommand(u"New Password protected Folder..."_qs, c.NewProtectedFolder);
    // These three act on selected list entries, so choosing a node turns them off; DocumentsClick
    // and DocumentsPopup turn them on again once something is selected.
    SetCommand(u"Delete Notes..."_qs, false);
    SetCommand(u"Delete External Files..."_qs, false);
    SetCommand(u"Export External files..."_qs, false);
    SetCommand(u"Import External files..."_qs, c.ImportExternal);
    if (UpdateDocuments) {
        documents->clear();
        SetCommand(u"New Note..."_qs, c.NewNote);
        // Kinds without list content, reported by neither 1 nor 2, leave the list as it was just
        // cleared.
        switch (ListContentForKind(ActualFolder.Kind)) {
            case 1: GetDocuments(ActualFolder.Location); break;
            case 2: GetExternal(ActualFolder.Location); break;
            default: break;
        }
    }
}

// Finds out which folder lies under a point without moving the selection. X and Y are relative to
// the tree's viewport, and a point outside it gives false. ProcessTreeViewChange can only answer
// through ActualFolder, so that global is saved, overwritten, copied out and put back. Over an
// empty spot there is no node, and Folder receives the folder that is current now.
bool TMainForm::getNodeInfo(int X, int Y, TActualFolder& Folder) {
    const QPoint p(X, Y);
    if (!TreeView1->viewport()->rect().contains(p)) return false;
    TActualFolder saved;
    CopyActualFolder(ActualFolder, saved);
    ProcessTreeViewChange(TreeView1->itemAt(p), false);
    CopyActualFolder(ActualFolder, Folder);
    CopyActualFolder(saved, ActualFolder);
    return true;
}

// Rebuilds the tree and opens the branch in which the selection was. Text and level are noted
// first because PopulateTreeView deletes the items, the selected one included. A top-level or
// missing selection only needs the notebook's node open. The old node is not selected again here.
void TMainForm::populateandexpand() {
    QTreeWidgetItem* selected = TreeView1->currentItem();
    const QString text = selected ? selected->text(0) : QString();
    const int level = selected ? NodeLevel(selected) : 0;
    PopulateTreeView();
    if (level == 0) {
        if (QTreeWidgetItem* root = TreeView1->topLevelItem(0)) root->setExpanded(true);
        return;
    }
    // The first node with the same text and level is taken, so of two equally named folders on one
    // level the upper one decides.
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        if ((*it)->text(0) != text || NodeLevel(*it) != level) continue;
        QTreeWidgetItem* branch = *it;
        while (NodeLevel(branch) > 1) branch = branch->parent();
        // The climb above ended at the level 1 ancestor: from "Mail" at level 2 it reaches "Work".
        // The iterator then starts at that branch and would run on through the whole tree; the
        // level test stops it at the first node outside the branch.
        branch->setExpanded(true);
        for (QTreeWidgetItemIterator sub(branch); *sub && (*sub == branch || NodeLevel(*sub) > 1); ++sub)
            (*sub)->setExpanded(true);
        break;
    }
}

// Appends to the list without clearing it, which is the caller's part. Each item is owned by the
// list because the list is given as its parent. The result is the number of titles added.
int TMainForm::GetDocuments(const QString& Folder) {
    const QStringList titles = ListNotes(Folder);
    const QIcon note = style()->standardIcon(QStyle::SP_FileIcon);
    for (const QString& t : titles) new QListWidgetItem(note, t, documents);
    documents->setToolTip(QString::fromLatin1(kNotesHint));
    return static_cast<int>(titles.size());
}

int TMainForm::GetExternal(const QString& Folder) {
    // Whether the folder has a password is taken from the global ActualFolder and not from the
    // Folder argument, so both must describe the same folder.
    const QStringList names = ListExternalFiles(Folder, !ActualFolder.FolderPassword.isEmpty());
    const QIcon file = style()->standardIcon(QStyle::SP_FileIcon);
    for (const QString& n : names) new QListWidgetItem(file, n, documents);
    documents->setToolTip(QString::fromLatin1(kFilesHint));
    return static_cast<int>(names.size());
}

void TMainForm::TreeDoubleClick() {
    // The double-clicked node has already become the current one by its first click, so
    // ActualFolder describes it. Kinds not listed here, such as plain folders, are left to the
    // tree's own expanding.
    switch (ActualFolder.Kind) {
        case kindPasswordManager: Organizer().OpenPasswordManager(); break;
        case kindCalendar: Organizer().OpenCalendar(this); break;
        case kindContacts: Organizer().OpenContacts(this); break;
        case kindTasks: Organizer().OpenTasks(true); break;
        default: break;
    }
}

// A value of 0 matches neither test and shows no menu. The position is relative to the viewport
// and must be mapped from there.
void TMainForm::TreePopup(const QPoint& pos) {
    const int menu = TreeView1->property("menu").toInt();
    if (menu == 1) FTreeMenu->popup(TreeView1->viewport()->mapToGlobal(pos));
    if (menu == 2) FExternalMenu->popup(TreeView1->viewport()->mapToGlobal(pos));
}

void TMainForm::DocumentsPopup(const QPoint& pos) {
    // Runs first, so the shared commands are up to date; the settings below then refine them for
    // the list.
    FileMenuPopup();
    const bool external = ActualFolder.Kind == kindExternalOpen || ActualFolder.Kind == kindExternalLocked;
    const bool selected = documents->currentRow() != -1;
    for (const char* c : {"Rename External File...", "Delete External Files...", "Export External files..."})
        if (QAction* a = FListItems[QString::fromLatin1(c)]) a->setVisible(external);
    for (const char* c : {"New Note...", "Rename Note...", "Delete Notes...", "Export Notes..."})
        if (QAction* a = FListItems[QString::fromLatin1(c)]) a->setVisible(!external);
    // External file commands are visible for a locked folder too but work only in an open one. The
    // locked kind therefore shows them disabled.
    const bool open = ActualFolder.Kind == kindExternalOpen;
    SetCommand(u"Rename External File..."_qs, open && selected);
    SetCommand(u"Delete External Files..."_qs, open && selected);
    SetCommand(u"Export External files..."_qs, open && selected);
    SetCommand(u"Rename Note..."_qs, ActualFolder.Kind == kindNoteFolder && selected);
    // The list's own copies bypass SetRuleEnabled, so the "available" test is repeated here. The
    // command they forward to must exist and have a function behind it; otherwise the copy stays
    // off even with a selection.
    auto ownEnabled = [this](const char* c, bool on) {
        QAction* own = FListItems[QString::fromLatin1(c)];
        QAction* command = Action(QString::fromLatin1(c));
        if (own) own->setEnabled(on && command && command->property("available").toBool());
    };
    ownEnabled("Export Notes...", ActualFolder.Kind == kindNoteFolder && selected);
    ownEnabled("Delete Notes...", selected);
    SetCommand(u"Delete Notes..."_qs, selected && ActualFolder.Kind != kindExternalOpen);
    FListMenu->popup(documents->viewport()->mapToGlobal(pos));
}

// --- opening notes and the tab strip ---------------------------------------------

std::vector<TMDIChild*> TMainForm::Children() const {
    std::vector<TMDIChild*> out;
    // Creation order keeps the tabs steady when windows are activated and puts the newest window
    // last. Windows of other classes are left out; the help window is a TMDIChild and is included,
    // so callers check the tag.
    for (QMdiSubWindow* w : FMdi->subWindowList(QMdiArea::CreationOrder))
        if (auto* c = qobject_cast<TMDIChild*>(w)) out.push_back(c);
    return out;
}

// The current sub-window is used rather than the active one, because Qt keeps it while the main
// window itself is not active, for example behind a dialog.
TMDIChild* TMainForm::ActiveChild() const { return qobject_cast<TMDIChild*>(FMdi->currentSubWindow()); }

// Gives -1 when no note or help window is current.
int TMainForm::ActiveKind() const {
    TMDIChild* c = ActiveChild();
    return c ? c->Tag() : -1;
}

// Compares the file names as exact strings, so the same file written in another way is not
// recognised. Help windows are skipped, and null means the note is not open.
TMDIChild* TMainForm::getDocuChild(const QString& FileName) const {
    for (TMDIChild* c : Children())
        if (c->Tag() == kChildNote && c->docfname == FileName) return c;
    return nullptr;
}

void TMainForm::openDocument(const QString& Note, bool NewWindow, const QString& FindText, bool MatchCase,
                             bool WholeWord) {
    // The list's text is first resolved to a file and a title. DecideOpen then picks one of four
    // ways from the file's existence, the open note windows and the wish for a new window.
    const TNoteRequest req = ResolveNoteRequest(Note);
    TOpenWindows windows;
    std::vector<TMDIChild*> notes;
    for (TMDIChild* c : Children()) {
        if (c->Tag() != kChildNote) continue;
        // Both lists grow together, so the index that DecideOpen returns in found is valid for
        // notes as well.
        notes.push_back(c);
        windows.NoteFiles.push_back(c->docfname);
    }
    windows.ActiveIsNote = ActiveKind() == kChildNote;
    int found = -1;
    const TOpenAction action = DecideOpen(QFileInfo::exists(req.FileName), windows, NewWindow, req.FileName, found);
    // Hands the text to be found and its options to the window. An empty FindText is written too
    // and replaces one left from an earlier call.
    auto handFind = [&](TMDIChild* c) {
        c->btexto = FindText;
        c->bmc = MatchCase;
        c->bww = WholeWord;
    };
    switch (action) {
        case TOpenAction::Nothing: return;
        case TOpenAction::BringToFront: {
            TMDIChild* c = notes[static_cast<std::size_t>(found)];
            if (c->isMinimized()) c->showNormal();
            FMdi->setActiveSubWindow(c);
            c->raise();
            handFind(c);
            ChildActivated(c);
            return;
        }
        case TOpenAction::NewWindow: {
            if (!OpenNoteWindow(req.FileName, ActualFolder.userpath + req.Title, true)) return;
            // OpenNoteWindow has just made its window the active one, so this reaches the new
            // note.
            if (TMDIChild* c = ActiveChild()) handFind(c);
            return;
        }
        case TOpenAction::ReuseActive: {
            TMDIChild* c = ActiveChild();
            QString pw;
            // The password is settled before the window is touched. If it is unknown, the note
            // shown until now stays in place with its own password and changes.
            if (!NotePasswordFor(ActualFolder.Kind, req.FileName, ActualFolder.FolderPassword, pw)) {
                Prompter().Warn(QString::fromLatin1(kUnknownNotePassword));
                documents->setFocus();
                return;
            }
            // The old note is saved before password is replaced; in the other order it would be
            // written while the window already holds the new note's password.
            if (c->changed) c->saveDocu();
            c->password = pw;
            const QString title = ActualFolder.userpath + req.Title;
            // The tab gets the same title as the one given to loaddocu, because TabClicked and
            // ChildActivated find each other's partner by comparing these texts.
            if (tabset1->currentIndex() >= 0) tabset1->setTabText(tabset1->currentIndex(), title);
            c->loaddocu(req.FileName, title);
            if (c->isMinimized()) {
                // A single window fills the whole area, whereas among several it only returns to
                // its normal size.
                if (FMdi->subWindowList().size() == 1) c->showMaximized(); else c->showNormal();
            }
            handFind(c);
            ChildActivated(c);
            return;
        }
    }
}

// Opens a note in a window of its own and returns false, with a warning, when its password is not
// known. That test comes before the window is made, so a failure leaves nothing to clean up.
bool TMainForm::OpenNoteWindow(const QString& FileName, const QString& Title, bool IsText) {
    QString pw;
    if (!NotePasswordFor(ActualFolder.Kind, FileName, ActualFolder.FolderPassword, pw)) {
        Prompter().Warn(QString::fromLatin1(kUnknownNotePassword));
        documents->setFocus();
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* child = new TMDIChild;
    FMdi->addSubWindow(child);
    // The closing window can still be counted at this moment; the argument true lets the tab rule
    // take that into account.
    connect(child, &TMDIChild::Closing, this, [this] { SetTabs(true); });
    // "Save" and "Reload Note..." follow the active note's changes, so their keys work
    // without the File menu being opened first.
    connect(child, &TMDIChild::ChangedStateChanged, this, &TMainForm::FileMenuPopup);
    child->setWindowIcon(ProgramIcon());
    // Has to come before SetTabs, which builds the tabs from the titles and tags of the windows.
    child->init(FileName, Title, pw, kChildNote, IsText);
    SetTabs(false);
    tabset1->setCurrentIndex(tabset1->count() - 1);
    if (FMdi->subWindowList().size() == 1) child->showMaximized(); else child->show();
    FMdi->setActiveSubWindow(child);
    ChildActivated(child);
    // The focus must move into the new window too: when the main window is activated
    // again, the sub-window holding the focus becomes the active one.
    if (child->IsText()) child->editorRTF->setFocus(); else child->Grid->setFocus();
    QApplication::restoreOverrideCursor();
    return true;
}

// Throws all tabs away and builds them again from the open windows, so no separate record of tabs
// has to be kept. Minus tells TabsVisible that one of the counted windows is about to go. Signals
// are blocked so that the short-lived tabs do not report changes of the current one. Callers that
// need a certain tab selected must set it afterwards.
void TMainForm::SetTabs(bool Minus) {
    std::vector<TChildTab> tabs;
    const std::vector<TMDIChild*> children = Children();
    for (TMDIChild* c : children) tabs.push_back({c->windowTitle(), c->Tag()});
    const QSignalBlocker quiet(tabset1);
    while (tabset1->count() > 0) tabset1->removeTab(0);
    for (const QString& t : TabTexts(tabs)) tabset1->addTab(t);
    tabpanel->setVisible(TabsVisible(static_cast<int>(FMdi->subWindowList().size()), Minus));
    LayoutTabSpacer();
}

// Selects the list entry of the active note, found by putting the folder's user path before the
// item's text and comparing the result with the window title. A note from another folder matches
// nothing and leaves the list without a selection. Selecting an item this way is not a click, so
// no note is opened in turn.
void TMainForm::changeDocusel(bool IsHelp, const QString& Title) {
    documents->clearSelection();
    if (IsHelp) return;
    for (int i = 0; i < documents->count(); ++i) {
        QListWidgetItem* item = documents->item(i);
        if (ActualFolder.userpath + item->text() == Title) {
            item->setSelected(true);
            return;
        }
    }
}

void TMainForm::ChildActivated(TMDIChild* child) {
    // A window that is closing can still be activated on its way out; its tag tells so, and menus
    // and list are not adjusted to it.
    if (!child || child->Tag() == kTagClosing) return;
    UpdateFormatTools();
    FileMenuPopup();
    changeDocusel(child->Tag() == kChildHelp, child->windowTitle());
    const QSignalBlocker quiet(tabset1);
    for (int i = 0; i < tabset1->count(); ++i) {
        // Matches by title, and the first tab with that text is taken.
        if (tabset1->tabText(i) == child->windowTitle()) {
            tabset1->setCurrentIndex(i);
            break;
        }
    }
}

// The tab is matched to its window by title and not by index. ChildActivated is not called
// directly; it follows from the area's signal when another window becomes active.
void TMainForm::TabClicked() {
    const int index = tabset1->currentIndex();
    if (index < 0) return;
    const QString text = tabset1->tabText(index);
    for (TMDIChild* c : Children()) {
        if (c->windowTitle() == text) {
            FMdi->setActiveSubWindow(c);
            c->raise();
            return;
        }
    }
}

// Sets the commands for the clicked entry and opens it if it is a note. Alt or the check box asks
// for a new window. With Shift the click extends the selection, so nothing is opened. Entries of
// the open external folder only get their commands.
void TMainForm::DocumentsClick(bool shiftDown, bool altDown) {
    const bool newWindow = altDown || opnewwi->isChecked();
    // With extended selection a Ctrl click can deselect the entry and still leave it current, so
    // the row alone is not enough.
    const bool selected = documents->currentRow() != -1 && documents->currentItem()->isSelected();
    const bool open = ActualFolder.Kind == kindExternalOpen;
    SetCommand(u"Rename External File..."_qs, open);
    SetCommand(u"Delete External Files..."_qs, selected && open);
    SetCommand(u"Export External files..."_qs, selected && open);
    if (!selected || open) return;
    SetCommand(u"Rename Note..."_qs, ActualFolder.Kind == kindNoteFolder);
    SetCommand(u"Delete Notes..."_qs, true);
    SetCommand(u"Duplicate Note..."_qs, true);
    if (QAction* own = FListItems[u"Delete Notes..."_qs]) own->setEnabled(Action(u"Delete Notes..."_qs)->isEnabled());
    if (!shiftDown) openDocument(documents->currentItem()->text(), newWindow);
}

// Opening a note can move the focus into its editor; it is returned to the list so the next arrow
// key moves on from there. Entries of the open external folder are not opened.
void TMainForm::DocumentsKeyUp() {
    if (documents->currentRow() == -1 || ActualFolder.Kind == kindExternalOpen) return;
    // Moving through the list with the keys shows each note in the same window.
    openDocument(documents->currentItem()->text(), false);
    documents->setFocus();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == documents && event->type() == QEvent::KeyRelease) {
        // Acts on the release, when the list has already moved its current row. Modifier keys are
        // passed over, since letting go of Shift or Ctrl after selecting several notes would
        // otherwise open one. The event goes on to the base class in each case.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Control) DocumentsKeyUp();
    }
    return QMainWindow::eventFilter(watched, event);
}

// Does nothing without a current window or when it is the help window, which has no note to save.
void TMainForm::SaveActive() {
    TMDIChild* c = ActiveChild();
    if (c && c->Tag() == kChildNote) c->saveDocu();
}

// Held to the same test as SaveActive, because the shortcut or menu item may be used while another
// kind of window is current.
void TMainForm::ReloadActive() {
    TMDIChild* c = ActiveChild();
    if (c && c->Tag() == kChildNote) c->ReloadNote();
}

}  // namespace notebook
