/*
 * Builds the main window's widgets and passes their signals, drags, key releases and close
 * requests to FLogic, which acts on the window through the view methods in the second half. The
 * constructor must finish first, then FormCreate runs the steps that may show dialogs, and the
 * first show event runs FormShow. FPanel4 and FShown carry the note list's height from ApplyLayout
 * to the moment the splitter has a real size. LayoutPanel4 and LayoutTabSpacer then recompute the
 * geometry after each resize or splitter move. Closing goes through FormClose, which can refuse
 * it.
 */
#include "notebook/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

#include "notebook/NoteWindow.h"
#include "notebook/PasswordDialog.h"
#include "notebook/ProgressDialog.h"
#include "notebook/ShellServices.h"
#include "notebook/AboutDialog.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/WindowPlacement.h"
#include "notebook/SelectFolderDialog.h"
#include "platform/gui/Controls.h"
#include "platform/gui/WindowGeometry.h"

namespace notebook {

namespace {

// Falls back to the home folder when the platform reports no documents location, so callers get a
// usable starting folder.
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

}  // namespace

// Set by the constructor once all commands are present and reset by the destructor, so it is null
// outside that span.
TMainWindow* MainForm = nullptr;

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent), FPrompter(this) {
    setWindowTitle(u"Vellumkeep"_qs);
    setWindowIcon(ProgramIcon());
    // The logic keeps working with this window as its view, although no widget exists yet at this
    // point. FAsk is declared before FLogic in the class, so it is constructed earlier and
    // destroyed later than the logic that uses it.
    FLogic = std::make_unique<TMainFormLogic>(*this, InstalledOrganizer, FAsk, MainSettingsFileName(),
                                              DocumentsFolder(), SystemSettingsEnvironment());
    CreateMenus();
    CreateToolBar();
    // Must follow CreateMenus, because the arrange buttons beside the tabs are built from existing
    // command actions.
    CreatePanels();
    CreateFileToolCommands();  // backup, import, export, search, preferences, programs
    // Before the window makes itself known: a missing command ends its construction.
    CheckCommandsPresent([this](TCommand c) { return FActions.count(c) > 0; });
    MainForm = this;
    // FPrompter is a member of this window, so the destructor has to uninstall it again.
    SetPrompter(&FPrompter);
    statusBar()->showMessage(QString());
    // The commands start as their rules say for a window with nothing open.
    FLogic->FileMenuPopup();
    FLogic->SecurityMenuPopup();
    UpdateFormatTools();  // rich-text, format and search commands

    QFile help(u":/help.html"_qs);
    // If the resource cannot be opened, the short built-in page takes its place, so helpH is
    // filled either way.
    const QString text = help.open(QIODevice::ReadOnly) ? QString::fromUtf8(help.readAll())
                                                        : QString::fromLatin1(kFallbackHelp);
    helpH.SetStrings(text.split(u'\n'));

    // Other programs can change the clipboard too, so the Edit commands are switched again on each
    // change, not just after a copy made here.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TMainWindow::EditMenuPopup);  // Paste
    cc.setSingleShot(true);
    connect(&cc, &QTimer::timeout, this, &TMainWindow::ccTimer);
    alarmas.setInterval(30000);
    // The organizer is looked up on each tick, so one installed after this window was built still
    // receives the alarms.
    connect(&alarmas, &QTimer::timeout, this, [] { Organizer().AlarmTimerTick(); });
    alarmas.start();
}

// Members are destroyed before the QMainWindow base deletes the child widgets. Without the
// disconnects, a selection or current-item change during that teardown would run a lambda that
// uses the destroyed FLogic.
TMainWindow::~TMainWindow() {
    // The list and the tree outlive FLogic while the widgets are torn down.
    documents->disconnect(this);
    TreeView1->disconnect(this);
    SetPrompter(nullptr);
    // Another window may have put itself here in the meantime; its pointer must stay.
    if (MainForm == this) MainForm = nullptr;
}

// The spacer is measured after the logic has run, since applying the stored layout can change the
// geometry it depends on.
void TMainWindow::FormCreate() {
    FLogic->FormCreate();
    LayoutTabSpacer();
}

// Stacks the tab strip above a horizontal splitter: on the left the tree over Panel4 (the option
// bar and the note list), on the right the MDI area. Widgets are created without a parent and get
// their owner when a layout, a splitter or setCentralWidget takes them in.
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
        // The button shares the menu's action, so its enabled state and its trigger follow the
        // menu item with no extra code.
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setAutoRaise(true);
        spacerRow->addWidget(b);
    }
    tabRow->addWidget(TabSpacer);
    tabset1 = new QTabBar;
    tabset1->setDocumentMode(true);
    // The click signal is used instead of currentChanged so that a click on the tab already
    // current counts too, while selecting a tab from code does not. A click beside the tabs gives
    // -1; the current tab then stays and is the one reported.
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
    // Drag events reach the viewport, not the tree widget, so the filter sits there and positions
    // are in viewport coordinates.
    TreeView1->viewport()->installEventFilter(this);
    // Keyboard moves and changes made by code arrive here as well as clicks. The node is null when
    // the tree loses its current item, as when it is cleared.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { ProcessTreeViewChange(node, true); });
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] { FLogic->Tree().DoubleClick(); });
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The kind was stored by the last SetTreeMenu call; for any kind other than these two no
        // menu opens.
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
    // The caption is a separate label, so its click has to be passed on to the box.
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
    // Key events go to the list itself and not to its viewport, hence a different filter target
    // than for the tree.
    documents->installEventFilter(this);
    connect(documents, &QListWidget::itemClicked, this, [this] { DocumentsClick(ShiftKeyDown(), AltKeyDown()); });
    connect(documents, &QListWidget::itemDoubleClicked, this, [this] { DocumentsDblClick(); });
    // Selection and current row can change independently, for example when Ctrl and an arrow key
    // move only the current row, so both signals are reported.
    connect(documents, &QListWidget::itemSelectionChanged, this, [this] { FLogic->ListSelectionChanged(); });
    connect(documents, &QListWidget::currentRowChanged, this, [this] { FLogic->ListSelectionChanged(); });
    connect(documents, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The logic runs first, so whatever it changes on the items is in place before the menu
        // appears.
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
    // The window is null when no sub-window is active; the status bar is then emptied and the
    // logic is not called.
    connect(FMdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        auto* child = qobject_cast<TNoteWindow*>(w);
        // The status bar speaks of the window in front (a spreadsheet's current cell).
        statusBar()->showMessage(child ? child->StatusText() : QString());
        if (child) FLogic->WindowActivated(child->Id());
    });

    FMainSplitter->addWidget(Panel1);
    FMainSplitter->addWidget(FMdi);
    // Only the MDI side has a stretch factor, so the left panel keeps its width as the window
    // grows.
    FMainSplitter->setStretchFactor(1, 1);
    FMainSplitter->setSizes({185, 800});
    connect(FMainSplitter, &QSplitter::splitterMoved, this, [this] { LayoutTabSpacer(); });
    // A divider moved by hand replaces the remembered height, so that is dropped before the layout
    // runs; otherwise the layout could undo the drag. The setSizes call in LayoutPanel4 does not
    // emit this signal, so there is no loop.
    connect(FLeftSplitter, &QSplitter::splitterMoved, this, [this] {
        FPanel4.Drop();
        LayoutPanel4();
    });
    column->addWidget(FMainSplitter, 1);
    setCentralWidget(central);
}

// --- window events and layout ----------------------------------------------------------

void TMainWindow::LayoutPanel4() {
    // The handle's height is left out so that the two panes add up exactly. With a splitter of
    // 600, a handle of 5 and a list height of 200, the total is 595 and the tree gets 395.
    const int total = FLeftSplitter->height() - FLeftSplitter->handleWidth();
    // Before the splitter has been laid out there is no height to divide; a later resize or show
    // event calls again.
    if (total <= 0) return;
    const int h = FPanel4.Height(Panel4->height(), total, FShown, isMaximized());
    if (h != Panel4->height()) FLeftSplitter->setSizes({total - h, h});
}

// Sizes the spacer from the left panel and the splitter handle, so it must run again whenever the
// panel's width may have changed.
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
    // Show events can come again, for example after the window was hidden; the steps below are for
    // the first one only.
    if (FShown) return;
    // Set before LayoutPanel4, which passes the flag on to FPanel4.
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

// Handles drags over the tree and key releases in the note list. Returning true consumes the drag
// event, so the tree's built-in drag handling does not see it.
bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TreeView1->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
                // The pointer is left from an earlier drag and its node may have been deleted
                // since.
                FDragNode = nullptr;
                [[fallthrough]];
            case QEvent::DragMove: {
                // Valid for both events, because QDragEnterEvent derives from QDragMoveEvent.
                auto* e = static_cast<QDragMoveEvent*>(event);
                const QPoint pos = e->position().toPoint();
                const QTreeWidgetItem* node = TreeView1->itemAt(pos);
                // TreeView1DragOver is asked only when the node under the mouse changes. Entering
                // has to be tested separately: over empty space the node is null and equals the
                // FDragNode just reset, so the answer of the previous drag would otherwise be
                // reused.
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
                // The target is checked afresh at the drop point instead of relying on
                // FDragAccepts. A refused drop is still consumed.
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
        // Releasing a modifier alone, as after a Shift or Ctrl click, must not count as a keyboard
        // choice in the list.
        if (key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Control) DocumentsKeyUp();
    }
    return QMainWindow::eventFilter(watched, event);
}

// A delay of zero or less starts no countdown. With a ten-second delay, copies at 0 s and 6 s lead
// to one clearing at 16 s. QTimer counts in milliseconds, so ClipboardClearDelay has to return
// that unit.
void TMainWindow::copyToClip(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    if (const int delay = ClipboardClearDelay(AppPrefs); delay > 0) cc.start(delay);  // restarts a running countdown
}

void TMainWindow::ccTimer() {
    // The method is public and may be called while the countdown still runs; stopping it prevents
    // a second clearing later.
    cc.stop();
    QGuiApplication::clipboard()->clear();
}

// --- ICommandView ----------------------------------------------------------------------

void TMainWindow::SetCommandEnabled(TCommand command, bool enabled) { Action(command)->setEnabled(enabled); }

void TMainWindow::SetListMenuItemVisible(TCommand command, bool visible) {
    // The list menu holds items for some commands only; for the others the call does nothing.
    if (const auto it = FListItems.find(command); it != FListItems.end()) it->second->setVisible(visible);
}

void TMainWindow::SetCommandText(TCommand command, const QString& text) { Action(command)->setText(text); }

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
    // P4H covers the whole lower panel, while DocuHeight leaves out the option bar above the list.
    l.DocuHeight = documents->height();
    return l;
}

void TMainWindow::ApplyLayout(const TMainWindowLayout& l) {
    if (l.MainMax) {
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        const QRect stored(l.Left, l.Top, l.Width, l.Height);
        // The stored rectangle is fitted to the available screen area with the frame margins
        // counted in, since the screen setup may differ from the one it was saved on.
        gui::PlaceWindow(this, FitWindowToScreen(stored, gui::FrameMargins(this), gui::AvailableArea(stored)), false);
    }
    // The height is handed to FPanel4 first because the splitter may have no size yet; the first
    // show event lays it out again.
    FPanel4.Restore(l.P4H, l.MainMax);
    LayoutPanel4();
}

std::vector<TProgramEntry> TMainWindow::ProgramEntries() const {
    std::vector<TProgramEntry> out;
    const QStringList& paths = tholder.Strings();
    // Caption and path belong together by index, and the loop stops at the shorter of the two
    // lists. Hidden menu items have no path and are thus left out.
    for (int i = 0; i < paths.size() && i < static_cast<int>(FProgramItems.size()); ++i)
        out.push_back({FProgramItems[i]->text(), paths[i]});
    return out;
}

// Fills a fixed set of menu items. With three entries, the first three items show them and the
// rest are blanked and hidden; entries beyond the number of items are dropped. Paths are appended
// in item order, which keeps the index pairing ProgramEntries relies on.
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
    // Both names must already be registered: operator[] would insert a null action for a missing
    // one, and the call would go through it.
    FFormatTools[u"CTSub"_qs]->setVisible(visible);
    FFormatTools[u"CTSup"_qs]->setVisible(visible);
}

QString TMainWindow::SelectNotebookFolder() { return notebook::SelectNotebookFolder(DocumentsFolder(), FAsk); }

QString TMainWindow::BrowseForFolder(const QString& caption, const QString& start) {
    // An empty string comes back when the user cancels.
    return QFileDialog::getExistingDirectory(this, caption, start);
}

// The namespace qualifier is essential here and in the next method: the bare name would find the
// member itself and recurse without end.
QString TMainWindow::AskPassword(int kind) { return notebook::AskPassword(kind); }
QString TMainWindow::AskNewPassword(int kind) { return notebook::AskNewPassword(kind); }

}  // namespace notebook
