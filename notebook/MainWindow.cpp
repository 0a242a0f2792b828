#include "notebook/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextDocument>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QIcon>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "notebook/NoteWindow.h"
#include "notebook/ChangePasswordDialog.h"
#include "notebook/NameDialog.h"
#include "notebook/OverWriteConfirmation.h"
#include "notebook/PasswordDialog.h"
#include "notebook/ProgressDialog.h"
#include "notebook/ExportFolderDialog.h"
#include "notebook/ProgramEntryDialog.h"
#include "notebook/ProgramsDialog.h"
#include "notebook/PreferencesDialog.h"
#include "notebook/FolderSearchWindow.h"
#include "notebook/ShellServices.h"
#include "notebook/AboutDialog.h"
#include "notebook/TemporaryFilesDialog.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/ProgramsMenu.h"
#include "notebook/logic/RichTextCommands.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/WindowPlacement.h"
#include "notebook/SelectFolderDialog.h"
#include "platform/gui/Controls.h"
#include "platform/gui/SpreadGrid.h"
#include "platform/gui/WPRichText.h"
#include "platform/gui/WindowGeometry.h"

namespace notebook {

namespace {

QString DocumentsFolder() {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty()) docs = QDir::homePath();
    return docs;
}

// --- organizer modules -----------------------------------------------------------------
// The organizer is installed after this window exists, so the window's logic calls
// whichever organizer is installed at the moment of each call.
TInstalledOrganizer InstalledOrganizer;
// --- end of organizer modules ----------------------------------------------------------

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
        default: return st->standardIcon(QStyle::SP_BrowserReload);
    }
}

QTreeWidgetItem* NewNode(const QString& text, int image) {
    auto* item = new QTreeWidgetItem({text});
    item->setData(0, Qt::UserRole, image);
    item->setIcon(0, TreeImage(image));
    return item;
}

int NodeLevel(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node->parent(); p; p = p->parent()) ++level;
    return level;
}

// Display names from the first level below the root down to node.
QStringList NodeNames(const QTreeWidgetItem* node) {
    QStringList names;
    for (const QTreeWidgetItem* n = node; n && n->parent(); n = n->parent()) names.prepend(n->text(0));
    return names;
}

TNodeInfo NodeInfo(const QTreeWidget* tree, QTreeWidgetItem* node) {
    TNodeInfo info;
    info.Level = NodeLevel(node);
    info.Image = node->data(0, Qt::UserRole).toInt();
    info.Text = node->text(0);
    info.Path = NodeNames(node);
    info.IndexInParent = node->parent() ? node->parent()->indexOfChild(node) : tree->indexOfTopLevelItem(node);
    info.HasChildren = node->childCount() > 0;
    return info;
}

void ExpandAll(QTreeWidgetItem* item) {
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) ExpandAll(item->child(i));
}

}  // namespace

TMainWindow* MainForm = nullptr;

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent), FPrompter(this) {
    setWindowTitle(u"Vellumkeep"_qs);
    setWindowIcon(ProgramIcon());
    FLogic = std::make_unique<TMainFormLogic>(*this, InstalledOrganizer, FAsk, MainSettingsFileName(),
                                              DocumentsFolder(), SystemSettingsEnvironment());
    CreateMenus();
    CreateToolBar();
    CreatePanels();
    CreateFileToolCommands();  // backup, import, export, search, preferences, programs
    // Before the window makes itself known: a missing command ends its construction.
    CheckCommandsPresent([this](TCommand c) { return FActions.count(c) > 0; });
    MainForm = this;
    SetPrompter(&FPrompter);
    statusBar()->showMessage(QString());
    // The commands start as their rules say for a window with nothing open.
    FLogic->FileMenuPopup();
    FLogic->SecurityMenuPopup();
    UpdateFormatTools();  // rich-text, format and search commands

    QFile help(u":/help.html"_qs);
    const QString text = help.open(QIODevice::ReadOnly) ? QString::fromUtf8(help.readAll())
                                                        : QString::fromLatin1(kFallbackHelp);
    helpH.SetStrings(text.split(u'\n'));

    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TMainWindow::EditMenuPopup);  // Paste
    cc.setSingleShot(true);
    connect(&cc, &QTimer::timeout, this, &TMainWindow::ccTimer);
    alarmas.setInterval(30000);
    connect(&alarmas, &QTimer::timeout, this, [] { Organizer().AlarmTimerTick(); });
    alarmas.start();
}

TMainWindow::~TMainWindow() {
    // The list and the tree outlive FLogic while the widgets are torn down.
    documents->disconnect(this);
    TreeView1->disconnect(this);
    SetPrompter(nullptr);
    if (MainForm == this) MainForm = nullptr;
}

void TMainWindow::FormCreate() {
    FLogic->FormCreate();
    LayoutTabSpacer();
}

// --- menus and tool bar ------------------------------------------------------------

QAction* TMainWindow::AddItem(QMenu* menu, TCommand command) {
    const TCommandSpec& spec = CommandSpec(command);
    QAction* a = menu ? menu->addAction(CommandCaption(command)) : new QAction(CommandCaption(command), this);
    a->setShortcut(QKeySequence::fromString(QString::fromLatin1(spec.Shortcut), QKeySequence::PortableText));
    a->setToolTip(QString::fromUtf8(spec.Hint));
    a->setEnabled(spec.Available);
    if (spec.Available) connect(a, &QAction::triggered, this, [this, command] { RunCommand(command); });
    FActions[command] = a;
    return a;
}

QAction* TMainWindow::Action(TCommand command) const {
    const auto it = FActions.find(command);
    return it == FActions.end() ? nullptr : it->second;
}

QAction* TMainWindow::Mirror(TCommand command, QObject* owner) {
    QAction* source = Action(command);
    auto* a = new QAction(source->icon(), source->text(), owner);
    a->setEnabled(source->isEnabled());
    connect(source, &QAction::changed, a, [a, source] {
        a->setEnabled(source->isEnabled());
        a->setText(source->text());
    });
    connect(a, &QAction::triggered, source, &QAction::trigger);
    return a;
}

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
            if (const QUrl url = ProductWebsite(); !url.isEmpty()) OpenWithDesktop(url);
            break;
        case TCommand::OpenNotebookParentFolder:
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
    connect(search, &QMenu::aboutToShow, this, &TMainWindow::UpdateFormatTools);  // search commands

    QMenu* security = bar->addMenu(u"Security"_qs);
    add(security, {C::EnterPassword, C::ChangeFolderPassword, C::ClearPasswords});
    security->addSeparator();
    add(security, {C::ClearPasswordManager, C::ClearCalendar, C::ClearContacts, C::ClearTasks});
    connect(security, &QMenu::aboutToShow, this, [this] { FLogic->SecurityMenuPopup(); });

    FProgramsMenu = bar->addMenu(u"Programs"_qs);
    add(FProgramsMenu, {C::ConfigurePrograms});
    FProgramsMenu->addSeparator();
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
        QAction* item = c == C::ListDeleteNotes || c == C::ListExportNotes ? Action(c) : Mirror(c, FListMenu);
        FListMenu->addAction(item);
        FListItems[c] = item;
    }
}

void TMainWindow::CreateToolBar() {
    FToolBar = addToolBar(u"Main"_qs);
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
        QAction* a = Mirror(command, FToolBar);
        a->setIcon(QIcon::fromTheme(QString::fromLatin1(theme), style()->standardIcon(fallback)));
        a->setToolTip(CommandCaption(command));
        FToolBar->addAction(a);
    }
    FToolBar->addSeparator();
    CTFontName = new QComboBox;
    CTFontName->setObjectName(u"CTFontName"_qs);
    CTFontName->setMinimumWidth(150);
    CTFontName->setEnabled(false);
    FToolBar->addWidget(CTFontName);
    CTFontSize = new QComboBox;
    CTFontSize->setObjectName(u"CTFontSize"_qs);
    CTFontSize->setEditable(true);
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
        CTFontSize->addItem(QString::number(size));
    CTFontSize->setEditText(u"10"_qs);
    CTFontSize->setEnabled(false);
    FToolBar->addWidget(CTFontSize);
    // --- the format toolbar (rich-text commands); each tool carries its command number
    connect(CTFontName, &QComboBox::textActivated, this, [this](const QString& name) { EditorFormat(fcFontName, name); });
    connect(CTFontSize, &QComboBox::textActivated, this, &TMainWindow::FontSizeChosen);
    // Each tool shows the desktop theme's icon where it has one, else its own glyph.
    struct Tool { const char* name; const char* text; const char* tip; int command; const char* theme; };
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
        a->setEnabled(false);
        connect(a, &QAction::triggered, this, [this, command = t.command] { FormatToolClicked(command); });
        FFormatTools[QString::fromLatin1(t.name)] = a;
    }
    for (const auto& [name, set] : {std::pair{"CTBold", &QFont::setBold}, std::pair{"CTItalic", &QFont::setItalic},
                                    std::pair{"CTUnderline", &QFont::setUnderline}}) {
        QFont font = FToolBar->font();
        (font.*set)(true);
        FFormatTools[QString::fromLatin1(name)]->setFont(font);
    }
    FZoomMenu = new QMenu(this);
    for (int percent : kZoomLevels) {
        QAction* a = FZoomMenu->addAction(QString::number(percent) + u'%');
        a->setCheckable(true);
        a->setData(percent);
        connect(a, &QAction::triggered, this, [this, percent] {
            if (TNoteWindow* c = ActiveChild(); c && c->IsText()) c->SetZoom(percent);
        });
    }
    FLinesMenu = new QMenu(this);
    for (const TLineMenuItem& line : kLineMenu)
        FLinesMenu->addAction(QString::fromUtf8(line.Caption), this,
                              [this, size = line.Size] { EditorFormat(fcInsertLine, QString(), size); });
    FTableMenu = new QMenu(this);
    for (const TTableMenuItem& item : kTableMenu) {
        QAction* a = FTableMenu->addAction(QString::fromUtf8(item.Caption), this, [this, n = item.Number] {
            if (TNoteWindow* c = ActiveChild(); c && c->Tag() == kTagNote) c->TableCommand(n);
        });
        a->setToolTip(QString::fromUtf8(item.Hint));
    }
    FTableMenu->setToolTipsVisible(true);
    // --- end of the format toolbar
}

void TMainWindow::CreatePanels() {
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
    const std::pair<TCommand, QStyle::StandardPixmap> arrangeButtons[] = {
        {TCommand::Cascade, QStyle::SP_TitleBarNormalButton},
        {TCommand::TileHorizontally, QStyle::SP_ToolBarVerticalExtensionButton},
        {TCommand::TileVertically, QStyle::SP_ToolBarHorizontalExtensionButton}};
    for (const auto& [command, pixmap] : arrangeButtons) {
        QAction* action = Action(command);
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
    connect(tabset1, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0) tabset1->setCurrentIndex(index);
        FLogic->Notes().TabClicked(tabset1->currentIndex());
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
    // Notes dragged from the list drop onto folders; the drag events are handled in eventFilter.
    TreeView1->setAcceptDrops(true);
    TreeView1->viewport()->setAcceptDrops(true);
    TreeView1->viewport()->installEventFilter(this);
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { ProcessTreeViewChange(node, true); });
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] { FLogic->Tree().DoubleClick(); });
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = FTreeMenuKind == TTreeMenu::Normal          ? FTreeMenu
                      : FTreeMenuKind == TTreeMenu::ExternalFiles ? FExternalMenu
                                                                  : nullptr;
        if (menu) menu->popup(TreeView1->viewport()->mapToGlobal(pos));
    });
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
    // The logic hands the items over in display order.
    documents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    documents->setDragEnabled(true);
    documents->setPalette(TreeView1->palette());
    documents->setIconSize(QSize(16, 16));
    documents->setContextMenuPolicy(Qt::CustomContextMenu);
    documents->installEventFilter(this);
    connect(documents, &QListWidget::itemClicked, this, [this] { DocumentsClick(ShiftKeyDown(), AltKeyDown()); });
    connect(documents, &QListWidget::itemDoubleClicked, this, [this] { DocumentsDblClick(); });
    connect(documents, &QListWidget::itemSelectionChanged, this, [this] { FLogic->ListSelectionChanged(); });
    connect(documents, &QListWidget::currentRowChanged, this, [this] { FLogic->ListSelectionChanged(); });
    connect(documents, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        FLogic->ListMenuPopup();
        FListMenu->popup(documents->viewport()->mapToGlobal(pos));
    });
    listColumn->addWidget(documents, 1);
    FLeftSplitter->addWidget(Panel4);
    FLeftSplitter->setCollapsible(0, false);
    FLeftSplitter->setCollapsible(1, false);
    // The note list keeps its height as the window grows; the tree takes the rest.
    FLeftSplitter->setStretchFactor(0, 1);
    FLeftSplitter->setStretchFactor(1, 0);
    leftColumn->addWidget(FLeftSplitter);

    FMdi = new QMdiArea;
    FMdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FMdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(FMdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        auto* child = qobject_cast<TNoteWindow*>(w);
        // The status bar speaks of the window in front (a spreadsheet's current cell).
        statusBar()->showMessage(child ? child->StatusText() : QString());
        if (child) FLogic->WindowActivated(child->Id());
    });

    FMainSplitter->addWidget(Panel1);
    FMainSplitter->addWidget(FMdi);
    FMainSplitter->setStretchFactor(1, 1);
    FMainSplitter->setSizes({185, 800});
    connect(FMainSplitter, &QSplitter::splitterMoved, this, [this] { LayoutTabSpacer(); });
    connect(FLeftSplitter, &QSplitter::splitterMoved, this, [this] {
        FPanel4.Drop();
        LayoutPanel4();
    });
    column->addWidget(FMainSplitter, 1);
    setCentralWidget(central);
}

// --- window events and layout ----------------------------------------------------------

void TMainWindow::LayoutPanel4() {
    const int total = FLeftSplitter->height() - FLeftSplitter->handleWidth();
    if (total <= 0) return;
    const int h = FPanel4.Height(Panel4->height(), total, FShown, isMaximized());
    if (h != Panel4->height()) FLeftSplitter->setSizes({total - h, h});
}

void TMainWindow::LayoutTabSpacer() {
    TabSpacer->setFixedWidth(TabSpacerWidth(Panel1->width(), FMainSplitter->handleWidth()));
}

void TMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    LayoutPanel4();
    LayoutTabSpacer();
}

void TMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShown) return;
    FShown = true;
    LayoutPanel4();
    LayoutTabSpacer();
    FLogic->FormShow();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    if (FLogic->FormClose())
        event->accept();
    else
        event->ignore();
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TreeView1->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
                FDragNode = nullptr;
                [[fallthrough]];
            case QEvent::DragMove: {
                auto* e = static_cast<QDragMoveEvent*>(event);
                const QPoint pos = e->position().toPoint();
                const QTreeWidgetItem* node = TreeView1->itemAt(pos);
                if (event->type() == QEvent::DragEnter || node != FDragNode) {
                    FDragNode = node;
                    FDragAccepts = TreeView1DragOver(e->source(), pos);
                }
                // Entering is accepted for every drag from the list, so the moves that follow arrive.
                if (FDragAccepts || (event->type() == QEvent::DragEnter && e->source() == documents)) {
                    // A copy for the drag itself: the list removes only what the move really moved.
                    e->setDropAction(Qt::CopyAction);
                    e->accept();
                } else {
                    e->ignore();
                }
                return true;
            }
            case QEvent::Drop: {
                auto* e = static_cast<QDropEvent*>(event);
                const QPoint pos = e->position().toPoint();
                if (e->source() != documents || !TreeView1DragOver(e->source(), pos)) {
                    e->ignore();
                    return true;
                }
                e->setDropAction(Qt::CopyAction);
                e->accept();
                // The move asks questions; it runs once the drag has ended.
                QTimer::singleShot(0, this, [this, pos] { TreeView1DragDrop(documents, pos); });
                return true;
            }
            default: break;
        }
    }
    if (watched == documents && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Control) DocumentsKeyUp();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainWindow::copyToClip(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    if (const int delay = ClipboardClearDelay(AppPrefs); delay > 0) cc.start(delay);  // restarts a running countdown
}

void TMainWindow::ccTimer() {
    cc.stop();
    QGuiApplication::clipboard()->clear();
}

// --- ICommandView ----------------------------------------------------------------------

void TMainWindow::SetCommandEnabled(TCommand command, bool enabled) { Action(command)->setEnabled(enabled); }

void TMainWindow::SetListMenuItemVisible(TCommand command, bool visible) {
    if (const auto it = FListItems.find(command); it != FListItems.end()) it->second->setVisible(visible);
}

void TMainWindow::SetCommandText(TCommand command, const QString& text) { Action(command)->setText(text); }

// --- the tree and the note list ------------------------------------------------------

void TMainWindow::AddFolderNodes(QTreeWidgetItem* parent, const std::vector<TFolderNode>& nodes) {
    for (const TFolderNode& n : nodes) {
        QTreeWidgetItem* item = NewNode(n.Text, n.Protected ? imgProtected : imgFolder);
        parent->addChild(item);
        AddFolderNodes(item, n.Children);
    }
}

void TMainWindow::ShowTree(const TTreeModel& model) {
    const double dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    TreeView1->setStyleSheet(u"QTreeView::item { height: %1px; }"_qs.arg(TreeItemHeight(dpi)));
    const QSignalBlocker quiet(TreeView1);
    TreeView1->clear();
    QTreeWidgetItem* root = NewNode(model.RootText, imgFolder);
    TreeView1->addTopLevelItem(root);
    AddFolderNodes(root, model.Folders);
    for (const TTreeTopNode& n : model.Fixed) TreeView1->addTopLevelItem(NewNode(n.Text, n.Image));
    root->setExpanded(true);
}

void TMainWindow::ShowList(const QStringList& items, const QString& hint) {
    documents->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const QString& t : items) new QListWidgetItem(icon, t, documents);
    documents->setToolTip(hint);
}

void TMainWindow::ClearList() { documents->clear(); }

QString TMainWindow::getNodePath(QTreeWidgetItem* Node, const QString& Tail) const {
    QStringList ancestors = NodeNames(Node);
    if (!ancestors.isEmpty()) ancestors.removeLast();
    return NodeFolderPath(AppPrefs.NoteFolder, ancestors) + Tail;
}

QString TMainWindow::getUserFolder(QTreeWidgetItem* Node) const { return UserFolderPath(NodeNames(Node)); }

void TMainWindow::ProcessTreeViewChange(QTreeWidgetItem* Node, bool UpdateDocuments) {
    if (Node) FLogic->NodeChanged(NodeInfo(TreeView1, Node), UpdateDocuments);
}

bool TMainWindow::getNodeInfo(int X, int Y, TActualFolder& Folder) {
    const QPoint p(X, Y);
    if (!TreeView1->viewport()->rect().contains(p)) return false;
    QTreeWidgetItem* node = TreeView1->itemAt(p);
    const TNodeInfo info = node ? NodeInfo(TreeView1, node) : TNodeInfo{};
    Folder = FLogic->FolderOfNode(node ? &info : nullptr);
    return true;
}

void TMainWindow::populateandexpand() {
    const QTreeWidgetItem* selected = TreeView1->currentItem();
    const QString text = selected ? selected->text(0) : QString();
    const int level = selected ? NodeLevel(selected) : 0;
    PopulateTreeView();
    QTreeWidgetItem* root = TreeView1->topLevelItem(0);
    if (!root) return;
    root->setExpanded(true);
    if (const auto branch = BranchToReopen(FLogic->Tree().Model(), text, level)) ExpandAll(root->child(*branch));
}

void TMainWindow::DocumentsClick(bool shiftDown, bool altDown) {
    FLogic->ListClicked(shiftDown, altDown, opnewwi->isChecked());
}

QStringList TMainWindow::ListItems() const {
    QStringList out;
    for (int i = 0; i < documents->count(); ++i) out << documents->item(i)->text();
    return out;
}

TListState TMainWindow::ListState() const {
    TListState s;
    s.CurrentRow = documents->currentRow();
    if (const QListWidgetItem* current = documents->currentItem()) {
        s.CurrentSelected = current->isSelected();
        s.CurrentText = current->text();
    }
    s.SelectedCount = static_cast<int>(documents->selectedItems().size());
    return s;
}

void TMainWindow::SelectOnlyListItem(int index) {
    documents->clearSelection();
    if (QListWidgetItem* item = documents->item(index)) item->setSelected(true);
}

void TMainWindow::FocusList() { documents->setFocus(); }

void TMainWindow::SelectFirstTreeNode() {
    if (TreeView1->topLevelItemCount() > 0) TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
}

void TMainWindow::FocusTree() { TreeView1->setFocus(); }

// --- the note windows and the tab strip --------------------------------------------

std::vector<TNoteWindow*> TMainWindow::Children() const {
    std::vector<TNoteWindow*> out;
    for (QMdiSubWindow* w : FMdi->subWindowList(QMdiArea::CreationOrder))
        if (auto* c = qobject_cast<TNoteWindow*>(w)) out.push_back(c);
    return out;
}

TNoteWindow* TMainWindow::ActiveChild() const { return qobject_cast<TNoteWindow*>(FMdi->currentSubWindow()); }

int TMainWindow::ActiveKind() const {
    const TNoteWindow* c = ActiveChild();
    return c ? c->Tag() : -1;
}

TNoteWindow* TMainWindow::ChildById(int id) const {
    for (TNoteWindow* c : Children())
        if (c->Id() == id) return c;
    return nullptr;
}

TNoteWindow* TMainWindow::getDocuChild(const QString& FileName) const {
    return ChildById(FLogic->Notes().DocuChild(FileName));
}

std::vector<TChildInfo> TMainWindow::ChildWindows() const {
    std::vector<TChildInfo> out;
    for (const TNoteWindow* c : Children())
        out.push_back({c->Id(), c->Tag(), c->windowTitle(), c->docfname, c->password, c->changed, c->IsText(),
                       c->LoadFailed()});
    return out;
}

int TMainWindow::ActiveChildId() const {
    const TNoteWindow* c = ActiveChild();
    return c ? c->Id() : -1;
}

TNoteWindow* TMainWindow::AddChildWindow() {
    auto* child = new TNoteWindow;
    FMdi->addSubWindow(child);
    connect(child, &TNoteWindow::Closing, this, [this] { SetTabs(true); });
    // The format tools and the Edit menu follow the active editor.
    connect(child, &TNoteWindow::SelectionFormatChanged, this, [this, child] { FollowEditorFormat(child); });
    connect(child, &TNoteWindow::EditStateChanged, this, [this, child] {
        if (child == FormatTarget()) EditMenuPopup();
    });
    connect(child, &TNoteWindow::SizeBoxSelectionDone, this, [this] {
        if (QLineEdit* edit = CTFontSize->lineEdit()) edit->deselect();
    });
    child->setWindowIcon(ProgramIcon());
    return child;
}

int TMainWindow::CreateNoteWindow(const QString& file, const QString& caption, const QString& password, bool isText,
                                bool maximized) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TNoteWindow* child = AddChildWindow();
    // "Save" and "Reload Note..." follow the active note's changes, so their keys work
    // without the File menu being opened first.
    connect(child, &TNoteWindow::ChangedStateChanged, this, [this] { FLogic->FileMenuPopup(); });
    child->init(file, caption, password, kTagNote, isText);
    if (maximized) child->showMaximized(); else child->show();
    FMdi->setActiveSubWindow(child);
    // The focus must move into the new window too: when the main window is activated
    // again, the sub-window holding the focus becomes the active one.
    if (child->IsText()) child->editorRTF->setFocus(); else child->Grid->setFocus();
    QApplication::restoreOverrideCursor();
    return child->Id();
}

int TMainWindow::CreateHelpWindow() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TNoteWindow* child = AddChildWindow();
    child->init(QString(), u"Vellumkeep Help"_qs, QString(), kTagHelp, true);
    child->LoadHelp(helpH.Strings().join(u'\n').toUtf8());
    child->showMaximized();
    FMdi->setActiveSubWindow(child);
    child->editorRTF->setFocus();
    QApplication::restoreOverrideCursor();
    return child->Id();
}

void TMainWindow::BringToFront(int id) {
    TNoteWindow* c = ChildById(id);
    if (!c) return;
    if (c->isMinimized()) c->showNormal();
    FMdi->setActiveSubWindow(c);
    c->raise();
}

bool TMainWindow::LoadNote(int id, const QString& file, const QString& title, const QString& password) {
    TNoteWindow* c = ChildById(id);
    if (!c) return false;
    c->password = password;
    return c->loaddocu(file, title);
}

void TMainWindow::RestoreMinimized(int id, bool maximized) {
    TNoteWindow* c = ChildById(id);
    if (!c || !c->isMinimized()) return;
    if (maximized) c->showMaximized(); else c->showNormal();
}

bool TMainWindow::SaveChild(int id, QString& error) {
    TNoteWindow* c = ChildById(id);
    return !c || c->SaveQuietly(error);
}

void TMainWindow::DiscardChanges(int id) {
    if (TNoteWindow* c = ChildById(id)) c->DiscardChanges();
}

void TMainWindow::ReloadChild(int id) {
    if (TNoteWindow* c = ChildById(id)) c->ReloadNote();
}

void TMainWindow::HandFind(int id, const TFindRequest& find) {
    if (TNoteWindow* c = ChildById(id)) c->Find1(find.Text, find.MatchCase, find.WholeWord);
}

void TMainWindow::ShowTabs(const QStringList& texts, bool visible) {
    const QSignalBlocker quiet(tabset1);
    while (tabset1->count() > 0) tabset1->removeTab(0);
    for (const QString& t : texts) tabset1->addTab(t);
    tabpanel->setVisible(visible);
    LayoutTabSpacer();
}

void TMainWindow::SelectTab(int index) {
    const QSignalBlocker quiet(tabset1);
    tabset1->setCurrentIndex(index);
}

int TMainWindow::CurrentTab() const { return tabset1->currentIndex(); }

void TMainWindow::SetTabText(int index, const QString& text) { tabset1->setTabText(index, text); }

void TMainWindow::MaximizeActiveChild() {
    if (QMdiSubWindow* w = FMdi->activeSubWindow()) w->showMaximized();
}

bool TMainWindow::CloseChild(int id) {
    TNoteWindow* c = ChildById(id);
    return !c || c->close();
}

bool TMainWindow::CloseAllChilds() {
    // Each note window saves itself when changed; one that cannot may refuse.
    bool all = true;
    for (TNoteWindow* c : Children()) all = c->close() && all;
    return all;
}

// --- the rest of IMainView -----------------------------------------------------------

TMainWindowLayout TMainWindow::CurrentLayout() const {
    TMainWindowLayout l;
    l.MainMax = isMaximized();
    // While maximised the place it returns to is what a later start needs.
    const QRect g = gui::WindowPlace(this);
    l.Left = g.left();
    l.Top = g.top();
    l.Width = g.width();
    l.Height = g.height();
    l.P4H = Panel4->height();
    l.DocuHeight = documents->height();
    return l;
}

void TMainWindow::ApplyLayout(const TMainWindowLayout& l) {
    if (l.MainMax) {
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        const QRect stored(l.Left, l.Top, l.Width, l.Height);
        gui::PlaceWindow(this, FitWindowToScreen(stored, gui::FrameMargins(this), gui::AvailableArea(stored)), false);
    }
    FPanel4.Restore(l.P4H, l.MainMax);
    LayoutPanel4();
}

std::vector<TProgramEntry> TMainWindow::ProgramEntries() const {
    std::vector<TProgramEntry> out;
    const QStringList& paths = tholder.Strings();
    for (int i = 0; i < paths.size() && i < static_cast<int>(FProgramItems.size()); ++i)
        out.push_back({FProgramItems[i]->text(), paths[i]});
    return out;
}

void TMainWindow::SetProgramEntries(const std::vector<TProgramEntry>& entries) {
    tholder.Strings().clear();
    for (std::size_t i = 0; i < FProgramItems.size(); ++i) {
        const bool used = i < entries.size();
        FProgramItems[i]->setText(used ? entries[i].Caption : QString());
        FProgramItems[i]->setVisible(used);
        if (used) tholder.Strings().append(entries[i].Path);
    }
}

void TMainWindow::SetExtraButtonsVisible(bool visible) {
    FFormatTools[u"CTSub"_qs]->setVisible(visible);
    FFormatTools[u"CTSup"_qs]->setVisible(visible);
}

QString TMainWindow::SelectNotebookFolder() { return notebook::SelectNotebookFolder(DocumentsFolder(), FAsk); }

QString TMainWindow::BrowseForFolder(const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(this, caption, start);
}

QString TMainWindow::AskPassword(int kind) { return notebook::AskPassword(kind); }
QString TMainWindow::AskNewPassword(int kind) { return notebook::AskNewPassword(kind); }

// --- rich-text, format, print and search commands -------------------------------------

TNoteWindow* TMainWindow::FormatTarget() const {
    TNoteWindow* c = ActiveChild();
    return c && c->Tag() != kTagClosing ? c : nullptr;
}

void TMainWindow::UpdateFormatTools() {
    // A window being closed no longer counts.
    TWindowState w;
    for (const TNoteWindow* c : Children()) w.AnyOpen = w.AnyOpen || c->Tag() != kTagClosing;
    TNoteWindow* active = FormatTarget();
    w.ActiveIsNote = active && active->Tag() == kTagNote;
    w.ActiveIsText = active && active->IsText();
    const TFormatToolsEnabling e = FormatToolsEnabling(w);
    CTFontName->setEnabled(e.Tools);
    CTFontSize->setEnabled(e.Tools);
    for (auto& [name, action] : FFormatTools) action->setEnabled(name == u"CTZoom"_qs ? e.Zoom : e.Tools);
    ApplyFormatToolsEnabling(FRichText, e);
    EditMenuPopup();
    if (active && active->IsText()) FollowEditorFormat(active);
}

void TMainWindow::EditMenuPopup() {
    TNoteWindow* c = FormatTarget();
    ApplyEditEnabling(FRichText, EditMenuEnabling(c ? c->EditState() : TEditState{}));
}

QAction* TMainWindow::FormatTool(const QString& name) const {
    const auto it = FFormatTools.find(name);
    return it == FFormatTools.end() ? nullptr : it->second;
}

void TMainWindow::EditorFormat(int command, const QString& text, int value) {
    // The note window ignores commands while its tools follow it, and in the help window.
    if (TNoteWindow* c = FormatTarget()) c->formattext(command, text, value);
}

void TMainWindow::FontSizeChosen(const QString& text) {
    int size = 0;
    QString warning;
    if (!ParseFontSize(text, size, warning)) {
        Prompter().Warn(warning);
        return;
    }
    EditorFormat(fcFontSize, QString(), size);
}

void TMainWindow::FormatToolClicked(int command) {
    TNoteWindow* c = FormatTarget();
    switch (command) {
        case fcZoom: {
            if (!c || !c->IsText()) return;
            const int checked = ZoomMenuIndex(c->editorRTF->Zoom());
            const QList<QAction*> items = FZoomMenu->actions();
            for (int i = 0; i < items.size(); ++i) items[i]->setChecked(i == checked);
            FZoomMenu->popup(QCursor::pos());
            return;
        }
        case fcInsertTable: FTableMenu->popup(QCursor::pos()); return;
        case fcInsertLine: FLinesMenu->popup(QCursor::pos() + QPoint(-6, 6)); return;
        default: EditorFormat(command); return;
    }
}

void TMainWindow::setFontCombo(const QString& Name) {
    const int index = CTFontName->findText(Name, Qt::MatchExactly);
    if (index >= 0) CTFontName->setCurrentIndex(index);
}

void TMainWindow::FollowEditorFormat(TNoteWindow* child) {
    if (!child || child != FormatTarget() || !child->IsText()) return;
    child->fupdating = true;
    const QString name = child->editorRTF->CurrentFontName();
    if (!name.isEmpty()) setFontCombo(name);
    if (const double size = child->editorRTF->CurrentFontSize(); size > 0)
        CTFontSize->setEditText(QString::number(qRound(size)));
    child->fupdating = false;
}

void TMainWindow::FillFontNames(const QString& current) {
    CTFontName->clear();
    const QStringList names = FontBoxNames(QFontDatabase::families());
    CTFontName->addItems(names);
    // Each name in bold in its own font, but symbol fonts, whose letters are pictures.
    for (int i = 0; i < names.size(); ++i) {
        QFont font = IsSymbolFont(names[i]) ? CTFontName->font() : QFont(names[i]);
        font.setBold(true);
        CTFontName->setItemData(i, font, Qt::FontRole);
    }
    CTFontName->setCurrentIndex(CTFontName->findText(current, Qt::MatchFixedString));
}

// --- end of rich-text, format, print and search commands ------------------------------

bool TMainWindow::OfferTempFilesForShredding() { return ExternalFiles().OfferTempFilesForShredding(); }


// --- note, folder, trash and external-file commands -------------------------------

TNoteOperations TMainWindow::NoteOperations() { return TNoteOperations(*this, Prompter(), AppPrefs.NoteFolder); }

TTrashCommands TMainWindow::TrashCommands() { return TTrashCommands(*this, Organizer(), Prompter(), AppPrefs); }

TExternalFiles TMainWindow::ExternalFiles() {
    return TExternalFiles(*this, Prompter(), AppPrefs.ExtFolder, OpenedTempFiles, LastFolder);
}

TProtectedFolders TMainWindow::ProtectedFolders() { return TProtectedFolders(*this, Prompter(), AppPrefs.NoteFolder); }

bool TMainWindow::RunFolderCommand(TCommand command) {
    using C = TCommand;
    const std::span<const TCommand> family = FolderCommands();
    if (std::find(family.begin(), family.end(), command) == family.end()) return false;
    if (!FLogic->FolderCommandAllowed(command)) return true;
    // A copy: a command that rebuilds the tree forgets ActualFolder on the way.
    TActualFolder folder = ActualFolder;
    const QString current = CurrentListText();
    switch (command) {
        case C::NewNote: NoteOperations().NewNote(folder); break;
        case C::RenameNote:
            if (!current.isEmpty()) NoteOperations().RenameNote(folder, current);
            break;
        case C::DuplicateNote:
            if (!current.isEmpty()) NoteOperations().DuplicateNote(folder, current);
            break;
        case C::DeleteNotes:
        case C::ListDeleteNotes: NoteOperations().DeleteNotes(folder, SelectedListTexts()); break;
        case C::NewFolder: NoteOperations().NewFolder(folder); break;
        case C::RenameFolder: NoteOperations().RenameFolder(folder); break;
        case C::DeleteFolder: NoteOperations().DeleteFolder(folder); break;
        case C::NewProtectedFolder: ProtectedFolders().CreateProtectedFolder(folder); break;
        case C::ChangeFolderPassword: ProtectedFolders().ChangeFolderPassword(folder); break;
        case C::ImportExternal: ExternalFiles().ImportExternal(folder); break;
        case C::ExportExternal: ExternalFiles().ExportExternal(folder, SelectedListTexts()); break;
        case C::RenameExternal:
            if (!current.isEmpty()) ExternalFiles().RenameExternal(folder, current);
            break;
        case C::DeleteExternal: ExternalFiles().DeleteExternal(folder, SelectedListTexts()); break;
        case C::ShredFiles: TrashCommands().ShredFiles(); break;
        case C::EmptyTrash: TrashCommands().EmptyTrash(); break;
        case C::ClearPasswordManager: TrashCommands().ClearModule(TModuleClear::PasswordManager); break;
        case C::ClearCalendar: TrashCommands().ClearModule(TModuleClear::Calendar); break;
        case C::ClearContacts: TrashCommands().ClearModule(TModuleClear::Contacts); break;
        case C::ClearTasks: TrashCommands().ClearModule(TModuleClear::Tasks); break;
        default: break;
    }
    FLogic->ApplyFolderCommands();
    return true;
}

void TMainWindow::DocumentsDblClick() {
    if (FLogic->ListDoubleClickOpensFile()) ExternalFiles().OpenExternal(ActualFolder, CurrentListText());
}

bool TMainWindow::DropTarget(const QObject* source, const QPoint& pos, TActualFolder& target) {
    return getNodeInfo(pos.x(), pos.y(), target) && CanDropNotes(source == documents, ActualFolder, target);
}

bool TMainWindow::TreeView1DragOver(const QObject* source, const QPoint& pos) {
    TActualFolder target;
    return DropTarget(source, pos, target);
}

void TMainWindow::TreeView1DragDrop(const QObject* source, const QPoint& pos) {
    TActualFolder target;
    if (!DropTarget(source, pos, target)) return;
    const TActualFolder folder = ActualFolder;
    NoteOperations().DropNotes(folder, target, SelectedListTexts());
    FLogic->ApplyFolderCommands();
}

QStringList TMainWindow::SelectedListTexts() const {
    QStringList out;
    for (int i = 0; i < documents->count(); ++i)
        if (documents->item(i)->isSelected()) out << documents->item(i)->text();
    return out;
}

QString TMainWindow::CurrentListText() const {
    const QListWidgetItem* item = documents->currentItem();
    return item ? item->text() : QString();
}

TNoteWindow* TMainWindow::NoteChild(const QString& file) const {
    for (TNoteWindow* c : Children())
        if (c->Tag() == kTagNote && c->docfname == file) return c;
    return nullptr;
}

bool TMainWindow::SaveNoteWindow(const QString& file) {
    TNoteWindow* c = NoteChild(file);
    if (!c || !c->changed) return true;
    QString error;
    if (c->SaveQuietly(error)) return true;
    Prompter().Warn(error);
    return false;
}

bool TMainWindow::CloseNoteWindow(const QString& file) {
    TNoteWindow* c = NoteChild(file);
    return !c || c->close();
}

bool TMainWindow::InputName(const QString& caption, const QString& prompt, QString& text, bool& kind) {
    return notebook::InputName(caption, prompt, text, kind, this);
}

TOverwriteChoice TMainWindow::AskOverwrite(const QString& name, bool several) {
    return AskOverwriteConfirmation(name, several, this);
}

namespace {
QListWidgetItem* FindListItem(const QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text) return list->item(i);
    return nullptr;
}

// "*" rather than "*.*": here a name without a dot is a file too.
const char* const kAllFilesFilter = "All files (*)";

// Inserts text where the list's display order puts it.
QListWidgetItem* InsertListItem(QListWidget* list, const QString& text) {
    int row = 0;
    while (row < list->count() && !DisplayOrderLess(text, list->item(row)->text())) ++row;
    auto* item = new QListWidgetItem(list->style()->standardIcon(QStyle::SP_FileIcon), text);
    list->insertItem(row, item);
    return item;
}
}  // namespace

void TMainWindow::AddListItem(const QString& text, bool select) {
    QListWidgetItem* item = InsertListItem(documents, text);
    if (!select) return;
    documents->clearSelection();
    documents->setCurrentItem(item);
    item->setSelected(true);
}

void TMainWindow::RenameListItem(const QString& oldText, const QString& newText) {
    QListWidgetItem* old = FindListItem(documents, oldText);
    if (!old) return;
    const bool current = documents->currentItem() == old;
    const bool selected = old->isSelected();
    delete documents->takeItem(documents->row(old));
    QListWidgetItem* item = InsertListItem(documents, newText);
    if (current) documents->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    item->setSelected(selected);
}

void TMainWindow::RemoveListItem(const QString& text) { delete FindListItem(documents, text); }

void TMainWindow::ClearNoteList() { documents->clear(); }

void TMainWindow::RemoveSelectedFolderNode() {
    QTreeWidgetItem* node = TreeView1->currentItem();
    if (!node || !node->parent()) return;  // folders lie below the root
    {
        const QSignalBlocker quiet(TreeView1);
        delete node;
        TreeView1->setCurrentItem(nullptr);
    }
    FLogic->ForgetFolder();
}

void TMainWindow::OpenFolderInFileManager(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QStringList TMainWindow::ChooseFilesToShred() {
    return QFileDialog::getOpenFileNames(this, u"Shred Files Securely"_qs, QString(), QLatin1String(kAllFilesFilter));
}

void TMainWindow::SetBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TMainWindow::ShowStatus(const QString& text) { statusBar()->showMessage(text); }

QStringList TMainWindow::ChooseFilesToImport() {
    const QString start = FImportFolder.isEmpty() ? LastFolder : FImportFolder;
    const QStringList files = QFileDialog::getOpenFileNames(this, u"Select External Files to import"_qs, start,
                                                            QLatin1String(kAllFilesFilter));
    if (!files.isEmpty()) FImportFolder = QFileInfo(files.front()).path();
    return files;
}

void TMainWindow::RefreshList() {
    // After a password opened the folder the tree was rebuilt and nothing is
    // selected: the External Files item is selected again.
    QTreeWidgetItem* node = TreeView1->currentItem();
    for (int i = 0; !node && i < TreeView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = TreeView1->topLevelItem(i);
        const int image = top->data(0, Qt::UserRole).toInt();
        if (image == imgExternal || image == imgExternalOpen) node = top;
    }
    if (!node) return;
    if (node == TreeView1->currentItem())
        ProcessTreeViewChange(node, true);
    else
        TreeView1->setCurrentItem(node);
}

void TMainWindow::ShellOpen(const QString& file) { ShellOpenTarget(file); }

bool TMainWindow::ShowTempFiles(const QStringList& names, QList<bool>& checked) {
    return ShowTempFilesDialog(names, checked, this);
}

bool TMainWindow::AskFolderPassword(bool hasPassword, TFolderPasswordChoice& choice, QString& entered) {
    TChangePasswordDialog dlg(this);
    dlg.init(hasPassword, 1);
    if (dlg.exec() != QDialog::Accepted) return false;
    choice = dlg.one->isChecked()   ? TFolderPasswordChoice::Current
             : dlg.two->isChecked() ? TFolderPasswordChoice::Remove
                                    : TFolderPasswordChoice::Enter;
    entered = dlg.EP->text();
    return true;
}

// --- backup, restore, import, export, folder search, preferences, Programs menu ---------

void TMainWindow::CreateFileToolCommands() {
    FProgress = std::make_unique<TFProgress>(this);
    for (int i = 0; i < static_cast<int>(FProgramItems.size()); ++i) {
        FProgramItems[static_cast<std::size_t>(i)]->setEnabled(true);
        connect(FProgramItems[static_cast<std::size_t>(i)], &QAction::triggered, this, [this, i] { ExecuteTool(i); });
    }
    // "Search in Current Folder.." is for a note folder whose list holds notes.
    FRichText.Enable(TCommand::SearchFolder, false);
    if (auto* search = qobject_cast<QMenu*>(Action(TCommand::SearchFolder)->parent()))
        connect(search, &QMenu::aboutToShow, this, [this] {
            FRichText.Enable(TCommand::SearchFolder, ActualFolder.Kind == kindNoteFolder && documents->count() > 0);
        });
}

bool TMainWindow::RunFileToolCommand(TCommand command) {
    switch (command) {
        case TCommand::Backup: TBackupCommands(*this, FAsk, AppPrefs).Backup(rtl::Date()); return true;
        case TCommand::Restore: TBackupCommands(*this, FAsk, AppPrefs).Restore(); return true;
        case TCommand::ImportNotes:
            if (TImportExportCommands::ImportNotesEnabled(ActualFolder.Kind)) {
                const TActualFolder folder = ActualFolder;
                TImportExportCommands(*this, FAsk).ImportNotes(folder);
            }
            return true;
        case TCommand::ExportNotes: ExportNotes(); return true;
        case TCommand::SearchFolder: SearchInFolderDocuments(); return true;
        case TCommand::Preferences: ShowPreferences(); return true;
        case TCommand::ConfigurePrograms: ConfigureTools(); return true;
        default: return false;
    }
}

void TMainWindow::BeginProgress(const QString& caption, int maximum) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FProgress->BeginProgress(caption, maximum);
}

bool TMainWindow::StepProgress(int position) { return FProgress->StepProgress(position); }

void TMainWindow::EndProgress() {
    FProgress->EndProgress();
    QApplication::restoreOverrideCursor();
}

QString TMainWindow::AskBackupFile(const QString& proposal) {
    QFileDialog dialog(this, QString::fromLatin1(kBackupTitle), LastFolder, QString::fromLatin1(kBackupFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(u"vkzip"_qs);
    dialog.selectFile(proposal);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                   : QString();
}

QString TMainWindow::AskRestoreFile() {
    return QFileDialog::getOpenFileName(this, QString::fromLatin1(kRestoreTitle), LastFolder,
                                        QString::fromLatin1(kBackupFilter));
}

void TMainWindow::SaveAll() {
    for (TNoteWindow* c : Children()) {
        if (c->Tag() != kTagNote || !c->changed) continue;
        QString error;
        if (!c->SaveQuietly(error)) FAsk.Warn(error);
    }
    SaveModulesForBackup(Organizer());
}

bool TMainWindow::CloseWindowsForRestore() {
    if (!CloseAllChilds()) return false;
    // The contacts and the tasks keep files of the notebook open too.
    const bool closed = CloseModulesForRestore(Organizer());
    CloseSearchWindow();
    return closed;
}

void TMainWindow::CloseSearchWindow() {
    if (FSearchWindow) FSearchWindow->deleteLater();
    FSearchWindow = nullptr;
}

QStringList TMainWindow::AskImportFiles(const QString& startFolder) {
    const QString start = FImportFolder.isEmpty() ? startFolder : FImportFolder;
    const QStringList files = QFileDialog::getOpenFileNames(this, QString::fromLatin1(kImportNotesTitle), start,
                                                            QString::fromLatin1(kImportFilter));
    if (!files.isEmpty()) FImportFolder = QFileInfo(files.front()).path();
    return files;
}

QString TMainWindow::AskExportFile(const QString& proposal) {
    const TNoteWindow* c = ActiveChild();
    const bool text = !c || c->IsText();
    const QString filter = text ? u"HTML Files (*.html *.htm);;Text Files (*.txt)"_qs : u"CSV Files (*.csv)"_qs;
    QString chosenFilter;
    QString file = QFileDialog::getSaveFileName(this, QString::fromLatin1(kSaveNoteAsHtmlTitle), proposal, filter,
                                                &chosenFilter);
    if (file.isEmpty()) return file;
    // The chosen filter decides the format through the extension.
    const QString ext = !text ? u".csv"_qs : chosenFilter.startsWith(u"Text"_qs) ? u".txt"_qs : u".html"_qs;
    const QFileInfo info(file);
    if (info.suffix().isEmpty()) file += ext;
    return file;
}

QString TMainWindow::AskExportFolder(const QString& startFolder) {
    return QFileDialog::getExistingDirectory(this, u"Select a Folder"_qs, startFolder);
}

int TMainWindow::AskExportFormat(int last) { return notebook::AskExportFormat(last, this); }

TImportOverwrite TMainWindow::AskImportOverwrite(const QString& text) {
    switch (QMessageBox::question(this, u"Confirm"_qs, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Retry)) {
        case QMessageBox::Yes: return TImportOverwrite::Yes;
        case QMessageBox::Retry: return TImportOverwrite::Retry;
        default: return TImportOverwrite::No;
    }
}

TOverwriteChoice TMainWindow::AskExportOverwrite(const QString& title, bool several) {
    return AskOverwriteConfirmation(title, several, this);
}

QString TMainWindow::HtmlToText(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

void TMainWindow::RefreshNoteList() {
    if (QTreeWidgetItem* node = TreeView1->currentItem()) ProcessTreeViewChange(node, true);
}

void TMainWindow::ExportNotes() {
    TImportExportCommands commands(*this, FAsk);
    const QStringList selected = SelectedListTexts();
    const TActualFolder folder = ActualFolder;
    const TNoteWindow* active = ActiveChild();
    if (selected.size() > 1 || (selected.size() == 1 && !active)) {
        // One selected note with no window open goes the way of several, so
        // the enabled command never does nothing.
        if (folder.Kind == kindNoteFolder) commands.ExportSelected(folder, selected);
    } else if (active && active->Tag() == kTagNote) {
        commands.ExportOne(active->docfname, NoteTitle(active->docfname), active->password);
    }
}

void TMainWindow::SearchInFolderDocuments() {
    if (ActualFolder.Kind != kindNoteFolder || documents->count() == 0) return;
    if (!FSearchWindow) {
        FSearchWindow = new TFolderSearchWindow(this);
        FSearchWindow->setAttribute(Qt::WA_DeleteOnClose);
        FSearchWindow->OnOpenNote = [this](const QString& file, const TFindRequest& find) {
            openDocument(file, true, find);
        };
    }
    FSearchWindow->init(ActualFolder, ListItems());
}

void TMainWindow::ShowPreferences(int page) {
    TPreferencesDialog dialog(AppPrefs, FontPrefs, FontBoxNames(QFontDatabase::families()), this);
    dialog.pages->setCurrentIndex(page);
    if (dialog.exec() != QDialog::Accepted) return;
    ReadWriteIni(false);
    if (Organizer().CalendarWindowOpen()) Organizer().CalendarShowYM();
}

void TMainWindow::ConfigureTools() {
    TProgramList list;
    for (const TProgramEntry& e : ProgramEntries()) {
        list.Titles << e.Caption;
        list.Paths << e.Path;
    }
    TProgramsDialog dialog(list, FAsk, this);
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<TProgramEntry> entries;
    for (int i = 0; i < dialog.List().Count(); ++i) entries.push_back({dialog.List().Titles[i], dialog.List().Paths[i]});
    SetProgramEntries(entries);
    ReadWriteIni(false);
}

void TMainWindow::ExecuteTool(int index) {
    const QStringList& paths = tholder.Strings();
    if (index >= 0 && index < paths.size()) StartProgram(paths[index], FAsk);
}

// --- end of backup, restore, import, export, folder search, preferences, Programs menu --

}  // namespace notebook
