/*
 * Shows the password entries in a window with a group list, a sortable grid and a details pane,
 * and turns menu, toolbar, mouse and key input into calls on the logic object it owns. Most
 * commands follow one path: find the selected entry or group, call the logic, then refill the
 * lists from it. The grid holds only texts, so a row is turned back into an entry through the
 * logic, which counts rows from 1. Refills block the widgets' signals, so the code that refills
 * must itself update what the signal handlers would have updated, such as the enabled state of the
 * actions.
 */
#include "organizer/PasswordManagerWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <set>

#include "notebook/logic/NameChecks.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/AlarmViewer.h"
#include "organizer/MasterPasswordDialog.h"
#include "organizer/GroupProperties.h"
#include "organizer/PasswordManagerDrawing.h"
#include "organizer/SelectGroupDialog.h"
#include "organizer/PasswordEntryDialog.h"
#include "organizer/logic/OrganizerHost.h"
#include "platform/gui/Controls.h"

namespace organizer {

namespace {
const char* const kColumnCaptions[] = {"Title", "User Name", "Email", "URL", "Group"};
}

TPasswordManagerWindow::TPasswordManagerWindow(std::unique_ptr<TPasswordManagerLogic> logic, IOrganizerHost& host)
    : FLogic(std::move(logic)), FHost(host) {
    setWindowTitle(QStringLiteral("Password Manager"));
    // Closing the window deletes it, so it has to be created with new, and pointers to it end with
    // the close.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(split);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(new QLabel(QStringLiteral("Groups"), left));
    groups = new QListWidget(left);
    // A view does not take ownership of its delegate, so the list is also passed as the delegate's
    // parent and deletes it. The row height of 18 is the 16 pixel picture plus 2.
    groups->setItemDelegate(new TGroupItemDelegate(
        [this](int row) {
            // The row is checked against groupicons and not against the group names, so a name
            // without an icon number gives -1 instead of a read past the end.
            return row >= 0 && row < static_cast<int>(FLogic->groupicons.size())
                       ? FLogic->groupicons[static_cast<std::size_t>(row)]
                       : -1;
        },
        18, groups));
    leftLayout->addWidget(groups);
    auto* right = new QSplitter(Qt::Vertical, split);
    recordslist = new QTableWidget(right);
    recordslist->setColumnCount(5);
    recordslist->setSelectionBehavior(QAbstractItemView::SelectRows);
    recordslist->setSelectionMode(QAbstractItemView::ContiguousSelection);
    recordslist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    recordslist->verticalHeader()->hide();
    recordslist->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    recordslist->horizontalHeader()->setSectionsClickable(true);
    recordslist->setToolTip(QStringLiteral("Double click to see Entries in Read Only mode"));
    recordslist->setItemDelegateForColumn(
        kColGroup, new TGroupCellDelegate([this](const QString& name) { return IconOfGroupName(name); }, recordslist));
    // Resize and key events arrive at the table itself, but mouse and context menu events arrive
    // at the viewports of scroll areas. That is why the table, its header and the group list are
    // watched through separate objects.
    recordslist->installEventFilter(this);
    recordslist->viewport()->installEventFilter(this);
    recordslist->horizontalHeader()->viewport()->installEventFilter(this);
    groups->viewport()->installEventFilter(this);
    viewer = new TAlarmViewer(right);
    viewer->setStyleSheet(QStringLiteral("QTextBrowser { background-color: #F1F1F1; }"));
    viewer->document()->setDefaultFont(font());  // the desktop's own font
    // A document's default style sheet affects only HTML set after it, so it has to be in place
    // before the first entry is shown.
    viewer->document()->setDefaultStyleSheet(QStringLiteral("pre, code, tt { font-family: 'Courier New'; }"));
    viewer->setMinimumHeight(50);
    recordslist->setMinimumHeight(50);
    // Restores the pane height stored by closeEvent. Zero or less means there is none, and the
    // splitter then divides the space itself.
    if (notebook::AppPrefs.viewerheight > 0) right->setSizes({300, notebook::AppPrefs.viewerheight});
    split->setStretchFactor(1, 1);
    setCentralWidget(split);
    // The actions must exist before the first displayrecords below, which reads AShowUserNames and
    // enables or disables the entry actions.
    BuildActions();
    SetListCaptions();

    connect(groups, &QListWidget::currentRowChanged, this, [this] {
        displayrecords();
        SetupGroupsActions();
    });
    connect(recordslist, &QTableWidget::cellClicked, this, [this] {
        recordslistClick();
        SetupEntriesActions();
    });
    connect(recordslist->horizontalHeader(), &QHeaderView::sectionPressed, this, &TPasswordManagerWindow::HeaderPress);
    // The second press of a double click reaches the header only as this signal.
    connect(recordslist->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            &TPasswordManagerWindow::HeaderPress);
    connect(recordslist, &QTableWidget::cellDoubleClicked, this, &TPasswordManagerWindow::recordslistDblClick);
    displaygroups();
    SelectGroupPosition(kGroupAll);
    displayrecords();
    // The first size gives every column its share wide enough for its heading.
    int widest = 0;
    for (int c = 0; c < 5; ++c) widest = std::max(widest, recordslist->horizontalHeader()->sectionSizeHint(c));
    const QSize hint = sizeHint();
    // The 28 matches the allowance SizeColumns takes off again. With a widest heading of 90 and a
    // frame of 1 the grid gets 450 + 28 + 2 = 480 pixels, and SizeColumns computes (480 - 28) / 5
    // = 90 for each column.
    const int grid = 5 * widest + 28 + 2 * recordslist->frameWidth();
    resize(std::max(hint.width(), hint.width() - recordslist->sizeHint().width() + grid), hint.height());
}

TPasswordManagerWindow::~TPasswordManagerWindow() = default;

void TPasswordManagerWindow::BuildActions() {
    // Creates an action owned by the window and connects it with the window as context, so the
    // slot cannot run once the window is gone. The shortcut is set only where one is given.
    auto make = [this](const QString& text, auto slot, const QKeySequence& key = {}) {
        auto* a = new QAction(text, this);
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    ANewEntry = make(QStringLiteral("Add New Entry"), [this] { ANewEntryExecute(); });
    AEditEntry = make(QStringLiteral("Edit Entry"), [this] { AEditEntryExecute(false); });
    AViewEntry = make(QStringLiteral("View Entry"), [this] { AEditEntryExecute(true); });
    AViewEntry->setToolTip(QStringLiteral("Read Only Mode"));
    ACloneEntry = make(QStringLiteral("Clone Entry"), [this] { ACloneEntryExecute(); });
    ADeleteEntry = make(QStringLiteral("Delete/Undelete Entry"), [this] { ADeleteEntryExecute(); });
    AChangeGroup = make(QStringLiteral("Change Entries Group"), [this] { AChangeGroupExecute(); });
    ACopyUser = make(QStringLiteral("Copy User Name"), [this] { CopyField(0); }, QKeySequence(QStringLiteral("Ctrl+N")));
    ACopyPassword = make(QStringLiteral("Copy Password"), [this] { CopyField(1); }, QKeySequence(QStringLiteral("Ctrl+P")));
    ACopyEmail = make(QStringLiteral("Copy Email"), [this] { CopyField(2); }, QKeySequence(QStringLiteral("Ctrl+E")));
    ACopyURL = make(QStringLiteral("Copy URL"), [this] { CopyField(3); }, QKeySequence(QStringLiteral("Ctrl+U")));
    ACopyEntry = make(QStringLiteral("Copy Entry"), [this] { ACopyEntryExecute(); });
    AOpenURL = make(QStringLiteral("Open URL"), [this] { AOpenURLExecute(); });
    ANewGroup = make(QStringLiteral("Add New Group"), [this] { ANewGroupExecute(); });
    AEditGroup = make(QStringLiteral("Edit Group"), [this] { AEditGroupExecute(); });
    ADeleteGroup = make(QStringLiteral("Delete Group"), [this] { ADeleteGroupExecute(); });
    AEmptyTrash = make(QStringLiteral("Empty Trash"), [this] { EmptyTrashClick(); });
    ASave = make(QStringLiteral("Save"), [this] { Save1Click(); });
    AReload = make(QStringLiteral("Reload..."), [this] { Reload1Click(); });
    AShowUserNames = new QAction(QStringLiteral("Show User Names"), this);
    AShowUserNames->setCheckable(true);
    // displayrecords empties the details pane, so recordslistClick has to come after it to show
    // the current entry again under the new setting.
    connect(AShowUserNames, &QAction::toggled, this, [this] {
        displayrecords();
        recordslistClick();
    });
    // Kept for the toolbar's set of actions; it prints nothing and sits in no menu.
    APrintEntry = new QAction(QStringLiteral("Print Entry"), this);
    AViewerCopy = new QAction(QStringLiteral("Copy"), viewer);
    AViewerCopy->setEnabled(false);
    // With this policy the pane's context menu consists of the actions added to it, here the one
    // Copy action, in place of the text browser's own menu. Copy starts disabled because
    // copyAvailable reports only changes of the selection.
    viewer->setContextMenuPolicy(Qt::ActionsContextMenu);
    viewer->addAction(AViewerCopy);
    connect(viewer, &QTextBrowser::copyAvailable, AViewerCopy, &QAction::setEnabled);
    connect(AViewerCopy, &QAction::triggered, viewer, &QTextBrowser::copy);

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(ASave);
    file->addAction(AReload);
    file->addAction(QStringLiteral("Change Master Password..."), this, [this] { ChangeMasterPassword1Click(); });
    QMenu* import = file->addMenu(QStringLiteral("Import"));
    import->addAction(QStringLiteral("KeePass Text File..."), this, [this] { Import(TPasswordManagerLogic::KeePass); });
    import->addAction(QStringLiteral("KeePassX Text File..."), this, [this] { Import(TPasswordManagerLogic::KeePassX); });
    import->addAction(QStringLiteral("Oubliette Plain Text File..."), this,
                      [this] { Import(TPasswordManagerLogic::Oubliette); });
    file->addAction(QStringLiteral("Export as Text File..."), this, [this] { ExportasTextFile1Click(); });
    // The two change flags are read when the menu opens, so the commands that set them need not
    // update these actions.
    connect(file, &QMenu::aboutToShow, this, [this] {
        const bool changed = FLogic->RecordsChanged || FLogic->GroupsChanged;
        ASave->setEnabled(changed);
        AReload->setEnabled(changed);
    });
    QMenu* entries = menuBar()->addMenu(QStringLiteral("Entries"));
    for (QAction* a : {ACopyUser, ACopyPassword, ACopyEmail, ACopyURL, ACopyEntry, AChangeGroup, ADeleteEntry, AOpenURL,
                       ANewEntry, AViewEntry, AEditEntry, ACloneEntry})
        entries->addAction(a);
    entries->addAction(QStringLiteral("Select All"), this, [this] { recordslist->selectAll(); });
    connect(entries, &QMenu::aboutToShow, this, &TPasswordManagerWindow::SetupEntriesActions);
    QMenu* groupMenu = menuBar()->addMenu(QStringLiteral("Groups"));
    for (QAction* a : {ANewGroup, AEditGroup, ADeleteGroup}) groupMenu->addAction(a);
    connect(groupMenu, &QMenu::aboutToShow, this, &TPasswordManagerWindow::SetupGroupsActions);
    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    view->addAction(AShowUserNames);
    view->addAction(QStringLiteral("Password Manager Preferences..."), this, [this] { FHost.ShowPreferences(3); });

    groups->setContextMenuPolicy(Qt::ActionsContextMenu);
    groups->addActions({ANewGroup, AEditGroup, ADeleteGroup, AEmptyTrash});
    recordslist->setContextMenuPolicy(Qt::ActionsContextMenu);
    recordslist->addActions({ACopyUser, ACopyPassword, ACopyEmail, ACopyURL, ACopyEntry, AChangeGroup, ADeleteEntry,
                             AOpenURL, ANewEntry, AViewEntry, AEditEntry, ACloneEntry});

    QToolBar* bar = addToolBar(QStringLiteral("Password Manager"));
    // Pictures with the captions as tips, so the bar fits the window: the
    // desktop theme's where it has them, the style's otherwise.
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const std::tuple<QAction*, const char*, QStyle::StandardPixmap> tools[] = {
        {ANewEntry, "list-add", QStyle::SP_FileIcon},
        {AEditEntry, "document-edit", QStyle::SP_FileDialogDetailedView},
        {ADeleteEntry, "edit-delete", QStyle::SP_TrashIcon},
        {ACopyUser, "edit-copy", QStyle::SP_FileLinkIcon},
        {AOpenURL, "internet-web-browser", QStyle::SP_DirLinkIcon},
        {ACopyPassword, "dialog-password", QStyle::SP_DialogApplyButton},
        {ANewGroup, "folder-new", QStyle::SP_FileDialogNewFolder},
        {AEditGroup, "document-properties", QStyle::SP_FileDialogInfoView},
        {ADeleteGroup, "folder-remove", QStyle::SP_DialogDiscardButton}};
    for (const auto& [a, theme, own] : tools) {
        a->setIcon(gui::ThemeIcon(theme, own, this));
        bar->addAction(a);
    }
    SearchBox = new QLineEdit(bar);
    SearchBox->setToolTip(QStringLiteral("Search Text (press Enter to Search Foward or use the Search Buttons"));
    bar->addWidget(SearchBox);
    bar->addAction(QStringLiteral("\u25C0"), this, [this] { Search(false); })->setToolTip(QStringLiteral("Search Backwards"));
    bar->addAction(QStringLiteral("\u25B6"), this, [this] { Search(true); })->setToolTip(QStringLiteral("Search Forward"));
    connect(SearchBox, &QLineEdit::returnPressed, this, [this] { Search(true); });
}

void TPasswordManagerWindow::ShowStatus(const QString& text) { FHost.ShowStatus(text); }

void TPasswordManagerWindow::Beep() { QApplication::beep(); }

// Names are matched exactly, and the first match counts. The answer -1 makes TGroupCellDelegate
// draw the cell in the ordinary way, which also covers a group name that has no icon number.
int TPasswordManagerWindow::IconOfGroupName(const QString& name) const {
    const int g = static_cast<int>(FLogic->groups.indexOf(name));
    return g >= 0 && g < static_cast<int>(FLogic->groupicons.size()) ? FLogic->groupicons[static_cast<std::size_t>(g)]
                                                                      : -1;
}

void TPasswordManagerWindow::SizeColumns() {
    // A table 528 pixels wide gives (528 - 28) / 5 = 100 for each column. A table narrower than 28
    // would give a negative share, so that is raised to 0 and the headings decide.
    const int width = std::max((recordslist->width() - 28) / 5, 0);
    // Below its heading's width a column would cut it: the grid scrolls instead.
    for (int c = 0; c < 5; ++c)
        recordslist->setColumnWidth(c, std::max(width, recordslist->horizontalHeader()->sectionSizeHint(c)));
}

// Watches the events without consuming them: each branch does its work and then falls through to
// the base class. The filter runs before the watched widget handles the event, so on a mouse press
// the actions still reflect the old current row; cellClicked updates them again afterwards.
bool TPasswordManagerWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (watched == recordslist && type == QEvent::Resize) {
        SizeColumns();
    } else if (watched == recordslist && type == QEvent::KeyRelease) {
        recordslistClick();
        SetupEntriesActions();
        SetupGroupsActions();
    } else if (watched == recordslist->viewport() && press) {
        // Cleared before the table sees the press, so a double click on a cell finds the flag down
        // when recordslistDblClick runs, even if a heading was pressed earlier.
        HeaderClicked = false;
        SetupEntriesActions();
        SetupGroupsActions();
    } else if (watched == recordslist->horizontalHeader()->viewport() && press) {
        SetupEntriesActions();
        SetupGroupsActions();
    } else if (watched == recordslist->viewport() && type == QEvent::ContextMenu) {
        SetupEntriesActions();
    } else if (watched == groups->viewport() && type == QEvent::ContextMenu) {
        SetupGroupsActions();
    }
    return QMainWindow::eventFilter(watched, event);
}

// Runs once for each press, so a double click on a new column sorts it ascending and then
// descending. The flag stays up until the next press inside the grid.
void TPasswordManagerWindow::HeaderPress(int column) {
    HeaderClicked = true;
    if (column >= 0 && column < 5) SortBy(column);
}

void TPasswordManagerWindow::recordslistDblClick() {
    if (HeaderClicked) return;
    AEditEntryExecute(notebook::AppPrefs.DoubleClickView);
}

// Rows are counted from 1 here, as in SelectRow and EntryAtRow. With no current row Qt's -1
// becomes 0.
int TPasswordManagerWindow::CurrentRow() const { return recordslist->currentRow() + 1; }

// Takes a row counted from 1, so 3 selects the grid's row 2, and ignores a row outside the grid.
// Setting the current cell also changes the selection, so that is cleared before the whole row is
// selected.
void TPasswordManagerWindow::SelectRow(int row) {
    if (row < 1 || row > recordslist->rowCount()) return;
    recordslist->setCurrentCell(row - 1, 0);
    recordslist->clearSelection();
    recordslist->selectRow(row - 1);
}

void TPasswordManagerWindow::SetListCaptions() {
    QStringList captions;
    for (int c = 0; c < 5; ++c)
        captions << QString::fromLatin1(kColumnCaptions[c]) +
                        (c == SortColumn ? (SortDescending ? QStringLiteral(" \u25B2") : QStringLiteral(" \u25BC"))
                                         : QString());
    recordslist->setHorizontalHeaderLabels(captions);
}

// A second press on the same column turns the order round; another column starts ascending. The
// captions carry the arrow, so they are rebuilt along with the rows.
void TPasswordManagerWindow::SortBy(int column) {
    if (column == SortColumn)
        SortDescending = !SortDescending;
    else {
        SortColumn = column;
        SortDescending = false;
    }
    SetListCaptions();
    displayrecords();
}

void TPasswordManagerWindow::displaygroups() {
    // Read before clear, which loses the current row. A position past the end of the new list, or
    // none as on the first call, falls back to kGroupAll.
    const int keep = groups->currentRow();
    // The blocked signals keep the grid from being refilled while the list is being rebuilt. A
    // caller whose change affects the grid has to refresh it afterwards.
    QSignalBlocker block(groups);
    groups->clear();
    groups->addItems(FLogic->groups);
    groups->setCurrentRow(keep >= 0 && keep < groups->count() ? keep : kGroupAll);
}

void TPasswordManagerWindow::SelectGroupPosition(int position) {
    {
        // With the signal blocked the handler's two steps are run below by hand. They then happen
        // exactly once, and also when the position was already current and Qt would send no
        // signal.
        QSignalBlocker block(groups);
        groups->setCurrentRow(position);
    }
    displayrecords();
    SetupGroupsActions();
}

// Without a current row the answer is 0, so callers can use it as a position without checking for
// -1.
int TPasswordManagerWindow::SelectedGroup() const { return std::max(groups->currentRow(), 0); }

// Refills the grid for the selected group and sort order. Call it after any change to the entries,
// the sort or the group. It leaves the details pane empty, and recordslistClick fills that again.
void TPasswordManagerWindow::displayrecords() {
    setWindowTitle(FLogic->Caption());
    viewer->clear();
    const std::vector<int> rows = FLogic->orderrecords(SelectedGroup(), SortColumn, SortDescending);
    // The grid keeps its current row where the new list still has it, as a
    // grid does when only its row count changes.
    const int keep = std::max(recordslist->currentRow(), 0);
    QSignalBlocker block(recordslist);
    recordslist->clearContents();
    // The grid keeps one blank row when there is nothing to show, so rowCount cannot tell whether
    // the view has entries. SetupEntriesActions asks EntryAtRow(1) for that reason.
    const int count = std::max(static_cast<int>(rows.size()), 1);
    recordslist->setRowCount(count);
    recordslist->clearSelection();
    // With a former row of 7 and only 3 rows left, row 2 becomes current.
    recordslist->setCurrentCell(std::min(keep, count - 1), 0);
    if (rows.empty()) {
        SetupEntriesActions();
        return;
    }
    ShowStatus(TPasswordManagerLogic::EntryCountText(static_cast<int>(rows.size())));
    const bool show = AShowUserNames->isChecked();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Each element of rows is a position in FLogic->Entries, and its index in rows is the grid
        // row.
        const QStringList cells = FLogic->GridRow(FLogic->Entries[static_cast<std::size_t>(rows[r])], show);
        // The table owns the items it is given, and clearContents above deleted the previous ones.
        for (int c = 0; c < 5; ++c) recordslist->setItem(static_cast<int>(r), c, new QTableWidgetItem(cells[c]));
    }
    recordslist->selectRow(recordslist->currentRow());
    SetupEntriesActions();
}

int TPasswordManagerWindow::SelectedEntry() const { return FLogic->EntryAtRow(recordslist->currentRow() + 1); }

// Gives positions in FLogic->Entries in the order of the grid's rows. The set merges overlapping
// ranges, so no row is taken twice.
std::vector<int> TPasswordManagerWindow::SelectedEntries() const {
    std::set<int> rows;
    for (const QTableWidgetSelectionRange& range : recordslist->selectedRanges())
        for (int r = range.topRow(); r <= range.bottomRow(); ++r) rows.insert(r);
    // With nothing selected the commands act on the current row. A row that holds no entry, such
    // as the blank one of an empty view, is dropped below, so the result can still be empty.
    if (rows.empty() && recordslist->currentRow() >= 0) rows.insert(recordslist->currentRow());
    std::vector<int> positions;
    for (int r : rows)
        if (const int p = FLogic->EntryAtRow(r + 1); p >= 0) positions.push_back(p);
    return positions;
}

void TPasswordManagerWindow::recordslistClick() {
    const int p = SelectedEntry();
    if (p < 0) {
        viewer->clear();
        return;
    }
    viewer->setHtml(TPasswordManagerLogic::DetailsHtml(FLogic->Entries[static_cast<std::size_t>(p)],
                                                       AShowUserNames->isChecked()));
}

void TPasswordManagerWindow::SetupEntriesActions() {
    const bool any = FLogic->EntryAtRow(1) >= 0;  // the view shows an entry
    for (QAction* a : {AEditEntry, ADeleteEntry, AChangeGroup, AViewEntry, ACopyEntry, ACloneEntry}) a->setEnabled(any);
    const int p = SelectedEntry();
    // The pointer stays null when there is no entry, and each condition below tests it first,
    // which disables all the copy actions and Open URL in an empty view.
    const notebook::TVelKeep* e = any && p >= 0 ? &FLogic->Entries[static_cast<std::size_t>(p)] : nullptr;
    ACopyPassword->setEnabled(e && !e->password.isEmpty());
    ACopyUser->setEnabled(e && !e->username.isEmpty());
    ACopyEmail->setEnabled(e && !e->email.isEmpty());
    ACopyURL->setEnabled(e && !e->url.isEmpty());
    AOpenURL->setEnabled(e && !e->url.isEmpty());
}

void TPasswordManagerWindow::SetupGroupsActions() {
    const int g = SelectedGroup();
    // Needs both the trash as the selected group and something in it, so this has to run again
    // after the trash is emptied and not only when the group changes.
    AEmptyTrash->setEnabled(g == kGroupTrash && FLogic->TrashHasEntries());
    AEditGroup->setEnabled(g >= kFirstUserGroup);
    ADeleteGroup->setEnabled(g >= kFirstUserGroup);
}

bool TPasswordManagerWindow::Save1Click() {
    const int keep = groups->currentRow();
    const bool ok = FLogic->Save();
    groups->setCurrentRow(keep);
    return ok;
}

void TPasswordManagerWindow::Reload1Click() {
    // The sort is reset only after the logic agrees, so a declined reload leaves the view as it
    // was.
    if (!FLogic->ReloadCommand()) return;  // declined, or warned and what is in memory stays
    SortColumn = kColTitle;
    SortDescending = false;
    SetListCaptions();
    // displaygroups may keep the old position, so SelectGroupPosition follows it to move to
    // kGroupAll and refill the grid in the reset order.
    displaygroups();
    SelectGroupPosition(kGroupAll);
}

void TPasswordManagerWindow::ChangeMasterPassword1Click() {
    TMasterPasswordDialog dialog(this, FHost);
    if (dialog.exec() != QDialog::Accepted) return;
    // EP1 and EP2 are trimmed before use, while EP3 goes on exactly as typed.
    dialog.EP1->setText(TrimBlanks(dialog.EP1->text()));
    dialog.EP2->setText(TrimBlanks(dialog.EP2->text()));
    FLogic->ChangeMasterPassword(dialog.EP1->text(), dialog.EP2->text(), dialog.EP3->text(), FHost);
}

void TPasswordManagerWindow::ANewEntryExecute() {
    TPasswordEntryDialog editor(this, *FLogic, FHost, [this] { ANewGroupExecute(); });
    // The editor's box starts at kGroupUndefined, so its index is the group's position less that
    // constant. The positions before kFirstUserGroup leave the box at its own default.
    if (SelectedGroup() >= kFirstUserGroup) editor.grupos->setCurrentIndex(SelectedGroup() - kGroupUndefined);
    if (editor.exec() == QDialog::Accepted) {
        notebook::TVelKeep e;
        editor.loadnota(e);
        FLogic->Append(e);
        displayrecords();
    }
    raise();
}

void TPasswordManagerWindow::AEditEntryExecute(bool readOnly) {
    const int p = SelectedEntry();
    if (p < 0) return;
    TPasswordEntryDialog editor(this, *FLogic, FHost, [this] { ANewGroupExecute(); });
    editor.shownota(FLogic->Entries[static_cast<std::size_t>(p)]);
    if (readOnly) editor.SetReadOnly();
    // Accepting a read-only editor stores nothing. Otherwise a fresh entry is filled from the
    // editor and takes the place of the one at p.
    if (editor.exec() == QDialog::Accepted && !readOnly) {
        notebook::TVelKeep e;
        editor.loadnota(e);
        FLogic->Replace(p, e);
        displayrecords();
    }
    raise();
}

void TPasswordManagerWindow::ACloneEntryExecute() {
    const int p = SelectedEntry();
    if (p < 0) return;
    FLogic->Clone(p);
    displayrecords();
}

void TPasswordManagerWindow::ADeleteEntryExecute() {
    // The logic also receives the selected group, since the same command serves deleting and
    // undeleting. The grid is refilled only when it reports true.
    if (FLogic->DeleteEntriesCommand(SelectedEntries(), SelectedGroup())) displayrecords();
}

void TPasswordManagerWindow::AChangeGroupExecute() {
    const std::vector<int> selected = SelectedEntries();
    if (selected.empty()) return;
    const int g = SelectGroup(FLogic->groups, FLogic->groupicons);
    // Any answer below kGroupUndefined counts as no choice, so the entries stay where they are.
    if (g < kGroupUndefined) return;
    FLogic->ChangeGroup(selected, g);
    displayrecords();
}

// The number indexes both arrays below and must be 0 to 3, as the four copy actions pass it. A
// blank field gives a warning and leaves the clipboard alone.
void TPasswordManagerWindow::CopyField(int which) {
    const int p = SelectedEntry();
    if (p < 0) return;
    const notebook::TVelKeep& e = FLogic->Entries[static_cast<std::size_t>(p)];
    const QString* fields[] = {&e.username, &e.password, &e.email, &e.url};
    const char* blanks[] = {"The User Name is Blank!", "The Password is Blank!", "The Email is Blank!",
                            "The URL is Blank!"};
    if (fields[which]->isEmpty()) {
        notebook::Prompter().Warn(QString::fromLatin1(blanks[which]));
        return;
    }
    FHost.CopyToClip(*fields[which]);
}

void TPasswordManagerWindow::ACopyEntryExecute() {
    const int p = SelectedEntry();
    if (p < 0) return;
    FHost.CopyToClip(TPasswordManagerLogic::CopyEntryText(FLogic->Entries[static_cast<std::size_t>(p)]));
}

void TPasswordManagerWindow::AOpenURLExecute() {
    const int p = SelectedEntry();
    if (p < 0) return;
    const QString url = FLogic->Entries[static_cast<std::size_t>(p)].url;
    if (url.isEmpty()) {
        notebook::Prompter().Warn(QStringLiteral("The URL is Blank!"));
        return;
    }
    // An empty target stands for an address that is not to be opened, so such a text never reaches
    // the desktop.
    const QUrl target = OpenUrlTarget(url);
    if (target.isEmpty()) {
        notebook::Prompter().Warn(QStringLiteral("Only http and https addresses can be opened."));
        return;
    }
    // Without a browser the desktop refuses at once; say so rather than nothing.
    if (!QDesktopServices::openUrl(target)) notebook::Prompter().Warn(notebook::DesktopOpenFailure(target));
}

void TPasswordManagerWindow::ANewGroupExecute() {
    TFGroupProperties dialog(this, FLogic->groups, -1, QString(), -1);
    if (dialog.exec() != QDialog::Accepted) return;
    FLogic->AddGroup(dialog.Title(), dialog.Icon());
    // The list keeps its current row, and the grid is not refilled. The entry editor also calls
    // this method while it is open.
    displaygroups();
}

void TPasswordManagerWindow::AEditGroupExecute() {
    const int g = SelectedGroup();
    if (g < kFirstUserGroup) return;
    // The dialog gets the stored icon number less 3, so a stored 5 arrives as 2. A change to this
    // offset must match the numbering used by the dialog and the logic.
    TFGroupProperties dialog(this, FLogic->groups, g, FLogic->groups[g],
                             FLogic->groupicons[static_cast<std::size_t>(g)] - 3);
    if (dialog.exec() != QDialog::Accepted) return;
    FLogic->EditGroup(g, dialog.Title(), dialog.Icon());
    displaygroups();
    // The grid shows group names as text, so after a rename its rows have to be rebuilt as well.
    displayrecords();
}

void TPasswordManagerWindow::ADeleteGroupExecute() {
    const int g = SelectedGroup();
    if (!FLogic->DeleteGroupCommand(g)) return;
    displaygroups();
    // The deleted group's position may now belong to another group or to none, so the view moves
    // to kGroupUndefined.
    SelectGroupPosition(kGroupUndefined);
}

void TPasswordManagerWindow::EmptyTrashClick() {
    if (!FLogic->EmptyTrashCommand()) return;
    displayrecords();
    SetupGroupsActions();
}

void TPasswordManagerWindow::Search(bool forward) { FLogic->SearchCommand(*this, SearchBox->text(), forward); }

void TPasswordManagerWindow::Import(TPasswordManagerLogic::TImportFormat format) {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Import"), QString(),
                                                      QStringLiteral("Text Files (*.txt);;All Files (*.*)"));
    raise();
    // A cancelled file dialog returns an empty name, and nothing is imported.
    if (!file.isEmpty()) ImportFile(format, file);
}

void TPasswordManagerWindow::ImportFile(TPasswordManagerLogic::TImportFormat format, const QString& file) {
    QByteArray bytes;
    if (!notebook::ReadWholeFile(file, bytes)) {
        notebook::Prompter().Warn(QStringLiteral("The file %1 cannot be read.").arg(file));
        return;
    }
    bool cutShort = false;
    const int added = FLogic->Import(format, bytes, &cutShort);
    // The buffer holds the imported passwords as text, so it goes to Wipe as soon as Import has
    // read it, before the grid is refilled or a message waits for an answer.
    notebook::Wipe(bytes);
    // Runs for a file that is cut short too, because the entries before the break have already
    // been added.
    displayrecords();
    if (cutShort)
        notebook::Prompter().Warn(
            QStringLiteral("The file ends inside an entry. The %1 entries before it were imported.").arg(added));
}

void TPasswordManagerWindow::ExportasTextFile1Click() {
    QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export Password Database"), QString(),
                                                QStringLiteral("Text Files (*.*);;All Files (*.*)"));
    // A cancelled dialog's empty name comes through here as well. A false answer ends the command
    // before any export text is built.
    if (!notebook::ConfirmTargetFile(file, QStringLiteral(".txt"))) return;
    ExportToFile(file);
}

bool TPasswordManagerWindow::ExportToFile(const QString& file) {
    QByteArray text = FLogic->ExportText();
    QString error;
    const bool ok = notebook::WriteFileSafely(file, text, true, &error);
    // The text is wiped whether or not the write succeeded, and before the warning, which would
    // otherwise keep it in memory until the user answers.
    notebook::Wipe(text);
    if (!ok) notebook::Prompter().Warn(QStringLiteral("The export could not be written. ") + error);
    return ok;
}

void TPasswordManagerWindow::closeEvent(QCloseEvent* event) {
    Save1Click();
    // The details pane is the second widget of its splitter, so sizes of {420, 180} store 180 for
    // the constructor to restore. This must come before WriteSettings for the new height to be
    // included.
    if (auto* right = qobject_cast<QSplitter*>(viewer->parentWidget())) notebook::AppPrefs.viewerheight = right->sizes().value(1);
    FHost.WriteSettings();
    event->accept();
}

}  // namespace organizer
