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
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "crypto/NoteCipher.h"
#include "notebook/OrganizerServices.h"
#include "notebook/PASSWORD.h"
#include "notebook/PasswordCommands.h"
#include "notebook/SharedRoutines.h"
#include "notebook/about.h"
#include "notebook/global.h"
#include "notebook/selectfolder.h"
#include "platform/gui/Controls.h"

namespace notebook {

namespace {

QString DocumentsFolder() {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty()) docs = QDir::homePath();
    return docs;
}

QString PlainCaption(QString caption) {
    caption.replace(u"&&"_qs, u"\x01"_qs);
    caption.remove(u'&');
    caption.replace(u"\x01"_qs, u"&"_qs);
    return caption;
}

// The product page, kept in the notebook's name encoding and decoded on use.
constexpr char16_t kWebsiteEncoded[] = u"wrnDjMKgd8ORSl98woPClcKcwqHDlsKmwobChnjChlR&wo3Co8KpfMKnwoI&wqvCt3d7";

const char* const kFallbackHelp =
    "<html><body><h1>Vellumkeep Help</h1><p>The help text is not available.</p></body></html>";

}  // namespace

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), FPrompter(this) {
    MainForm = this;
    setWindowTitle(u"Vellumkeep"_qs);
    setWindowIcon(ProgramIcon());
    SetPrompter(&FPrompter);
    FLogic = std::make_unique<TMainFormLogic>(*this, Organizer(), MainSettingsFileName(), DocumentsFolder(),
                                              TSettingsEnvironment::FromSystem());
    CreateMenus();
    ConnectPasswordCommands();
    CreateToolBar();
    CreatePanels();
    statusBar()->showMessage(QString());

    QFile help(u":/help.html"_qs);
    const QString text = help.open(QIODevice::ReadOnly) ? QString::fromUtf8(help.readAll())
                                                        : QString::fromLatin1(kFallbackHelp);
    helpH.SetStrings(text.split(u'\n'));

    cc.setSingleShot(true);
    connect(&cc, &QTimer::timeout, this, &TMainForm::ccTimer);
    alarmas.setInterval(30000);
    connect(&alarmas, &QTimer::timeout, this, [] { Organizer().AlarmTimerTick(); });
    alarmas.start();
}

TMainForm::~TMainForm() {
    SetPrompter(nullptr);
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate() {
    FLogic->FormCreate();
    LayoutTabSpacer();
}

QAction* TMainForm::AddItem(QMenu* menu, const QString& caption, const QKeySequence& shortcut, bool enabled) {
    QAction* a = menu->addAction(caption);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    a->setEnabled(enabled);
    a->setProperty("available", enabled);
    FActions[PlainCaption(caption)] = a;
    return a;
}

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
    AddItem(notes, u"Save"_qs, QKeySequence(Qt::CTRL | Qt::Key_S));
    AddItem(notes, u"Import Notes..."_qs);
    AddItem(notes, u"Export Notes..."_qs, QKeySequence(Qt::CTRL | Qt::Key_E));
    AddItem(notes, u"Reload Note..."_qs);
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
        QAction* a = FToolBar->addAction(QString::fromUtf8(t.text));
        a->setObjectName(QString::fromLatin1(t.name));
        a->setToolTip(QString::fromLatin1(t.tip));
        a->setEnabled(false);
        FFormatTools[QString::fromLatin1(t.name)] = a;
    }
    QFont bold = FToolBar->font();
    bold.setBold(true);
    FFormatTools[u"CTBold"_qs]->setFont(bold);
    QFont italic = FToolBar->font();
    italic.setItalic(true);
    FFormatTools[u"CTItalic"_qs]->setFont(italic);
    QFont underline = FToolBar->font();
    underline.setUnderline(true);
    FFormatTools[u"CTUnderline"_qs]->setFont(underline);
}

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
    for (const char* caption : {"&Cascade", "Tile &Horizontally", "Tile &Vertically"}) {
        auto* b = new QToolButton;
        b->setDefaultAction(Action(PlainCaption(QString::fromLatin1(caption))));
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        spacerRow->addWidget(b);
    }
    tabRow->addWidget(TabSpacer);
    tabset1 = new QTabBar;
    tabset1->setDocumentMode(true);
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
    documents->setSortingEnabled(true);
    documents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    documents->setDragEnabled(true);
    documents->setPalette(TreeView1->palette());
    listColumn->addWidget(documents, 1);
    FLeftSplitter->addWidget(Panel4);
    FLeftSplitter->setCollapsible(0, false);
    FLeftSplitter->setCollapsible(1, false);
    leftColumn->addWidget(FLeftSplitter);

    FMdi = new QMdiArea;
    FMdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FMdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(FMdi, &QMdiArea::subWindowActivated, this, [this] { UpdateTabPanel(); });

    FMainSplitter->addWidget(Panel1);
    FMainSplitter->addWidget(FMdi);
    FMainSplitter->setStretchFactor(1, 1);
    FMainSplitter->setSizes({185, 800});
    connect(FMainSplitter, &QSplitter::splitterMoved, this, [this] { LayoutTabSpacer(); });
    connect(FLeftSplitter, &QSplitter::splitterMoved, this, [this] { LayoutPanel4(); });
    column->addWidget(FMainSplitter, 1);
    setCentralWidget(central);
}

// --- layout ------------------------------------------------------------------

void TMainForm::LayoutPanel4() {
    const int total = FLeftSplitter->height() - FLeftSplitter->handleWidth();
    if (total <= 0) return;
    const int wanted = FPendingP4H >= 0 ? FPendingP4H : Panel4->height();
    const int h = ClampPanel4Height(wanted, total);
    // The stored height waits until the window has its final size: a window to be
    // maximised is first shown at its normal size, which would cut it.
    if (FPendingP4H >= 0 && FShown && isMaximized() == FPendingMax) FPendingP4H = -1;
    if (h != Panel4->height()) FLeftSplitter->setSizes({total - h, h});
}

void TMainForm::LayoutTabSpacer() {
    TabSpacer->setFixedWidth(TabSpacerWidth(Panel1->width(), FMainSplitter->handleWidth()));
}

void TMainForm::UpdateTabPanel() {
    tabpanel->setVisible(TabPanelVisible(static_cast<int>(FMdi->subWindowList().size())));
    LayoutTabSpacer();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    LayoutPanel4();
    LayoutTabSpacer();
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShown) return;
    FShown = true;
    LayoutPanel4();
    LayoutTabSpacer();
    FLogic->FormShow();
}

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
    l.P4H = Panel4->height();
    l.DocuHeight = documents->height();
    return l;
}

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

std::vector<TProgramEntry> TMainForm::ProgramEntries() const {
    std::vector<TProgramEntry> out;
    const QStringList& paths = tholder.Strings();
    for (int i = 0; i < paths.size() && i < static_cast<int>(FProgramItems.size()); ++i)
        out.push_back({FProgramItems[i]->text(), paths[i]});
    return out;
}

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

QString TMainForm::SelectNotebookFolder() { return notebook::SelectNotebookFolder(DocumentsFolder(), FPrompter); }

QString TMainForm::BrowseForFolder(const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(this, caption, start);
}

void TMainForm::PopulateTreeView() {
    // Stand-in until the tree builder arrives: the root and the fixed nodes.
    AssignNotebookFolders(AppPrefs);
    CreateNotebookFolders(AppPrefs);
    TreeView1->clear();
    documents->clear();
    if (AppPrefs.NoteFolder.isEmpty()) return;
    auto* root = new QTreeWidgetItem(TreeView1, {FolderName(AppPrefs.NoteFolder)});
    root->setIcon(0, style()->standardIcon(QStyle::SP_DirHomeIcon));
    for (const char* caption : {"External Files", "Trash", "Password Manager", "Calendar", "Contacts",
                                "Tasks & Timers"}) {
        auto* item = new QTreeWidgetItem(TreeView1, {QString::fromLatin1(caption)});
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    }
    root->setExpanded(true);
}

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

void TMainForm::OpenHelpWindow() {
    for (QMdiSubWindow* w : FMdi->subWindowList()) {
        if (w->property("kind").toInt() == kChildHelp) {
            if (w->isMinimized()) w->showNormal();
            FMdi->setActiveSubWindow(w);
            w->raise();
            return;
        }
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* viewer = new QTextBrowser;
    viewer->setOpenLinks(true);
    viewer->setOpenExternalLinks(false);
    viewer->setHtml(helpH.Strings().join(u'\n'));
    QMdiSubWindow* w = FMdi->addSubWindow(viewer);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setProperty("kind", kChildHelp);
    w->setWindowTitle(u"Vellumkeep Help"_qs);
    w->setWindowIcon(ProgramIcon());
    connect(w, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { UpdateTabPanel(); }); });
    w->showMaximized();
    UpdateTabPanel();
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
    if (SearchWindow) SearchWindow->close();
}

void TMainForm::CloseAllChilds() { FMdi->closeAllSubWindows(); }

// --- commands ----------------------------------------------------------------------

void TMainForm::SetRuleEnabled(const QString& caption, bool rule) {
    // A command whose module has not arrived yet stays off whatever the rule says.
    QAction* a = Action(caption);
    if (a) a->setEnabled(rule && a->property("available").toBool());
}

void TMainForm::FileMenuPopup() {
    TMenuState s;
    s.ChildCount = static_cast<int>(FMdi->subWindowList().size());
    if (QMdiSubWindow* w = FMdi->activeSubWindow()) s.ActiveIsNote = w->property("kind").toInt() == kChildNote;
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
// What the password commands need of the main window. Note windows join once
// they exist; until then there are none to close.
class TMainFormPasswordView : public IPasswordCommandsView {
public:
    explicit TMainFormPasswordView(TMainForm& form) : FForm(form) {}
    QString AskPassword(int kind) override { return notebook::AskPassword(kind); }
    void PopulateTreeView() override { FForm.PopulateTreeView(); }
    void EnableDisableFormatTools() override { FForm.UpdateFormatTools(); }
    int NoteWindowCount() const override { return 0; }
    bool NoteWindowIsHelp(int) const override { return true; }
    QString NoteWindowPassword(int) const override { return QString(); }
    bool NoteWindowChanged(int) const override { return false; }
    void SaveNoteWindow(int) override {}
    void CloseNoteWindow(int) override {}

private:
    TMainForm& FForm;
};
}  // namespace

void TMainForm::ConnectPasswordCommands() {
    QAction* enter = Action(u"Enter Password..."_qs);
    enter->setEnabled(true);
    enter->setToolTip(u"The encrypted folder will remain invisible until you enter the proper password."_qs);
    connect(enter, &QAction::triggered, this, [this] {
        TMainFormPasswordView view(*this);
        TPasswordCommands(view, Organizer(), FPrompter).GetPassword();
    });
    QAction* clear = Action(u"Clear Passwords"_qs);
    clear->setToolTip(u"All password protect folders will be hidden and the Password Manager will be closed."_qs);
    connect(clear, &QAction::triggered, this, [this] {
        TMainFormPasswordView view(*this);
        TPasswordCommands(view, Organizer(), FPrompter).ClearPasswords();
    });
}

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
    s.SessionPasswordCount = SessionPasswords ? static_cast<int>(SessionPasswords->size()) : -1;
    const TSecurityMenuEnabling e = SecurityMenuEnabling(s);
    SetRuleEnabled(u"Clear Passwords"_qs, e.ClearPasswords);
    SetRuleEnabled(u"Change Folder Password..."_qs, e.ChangeFolderPassword);
}

void TMainForm::WebsiteClick() {
    const QString url =
        QString::fromStdU16String(crypto::DecodeName(std::u16string_view(kWebsiteEncoded)));
    const QUrl target(url);
    if (target.scheme() == u"http" || target.scheme() == u"https") QDesktopServices::openUrl(target);
}

void TMainForm::AboutClick() {
    TAboutBox box(this);
    box.exec();
}

void TMainForm::OpenNotebookParentFolder() {
    if (AppPrefs.NoteFolder.isEmpty()) return;
    QDir parent(AppPrefs.NoteFolder);
    parent.cdUp();
    QDesktopServices::openUrl(QUrl::fromLocalFile(parent.absolutePath()));
}

}  // namespace notebook
