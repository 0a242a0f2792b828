/*
 * Shows the password groups, a grid of entries and the details of the current one, and turns menu,
 * toolbar and mouse actions into calls on the TPasswordManagerLogic it owns. Grid rows are not
 * positions in Entries: displayrecords fills the grid in the order given by orderrecords, and
 * EntryAtRow leads from a row back to its entry. A handler therefore gets the position first,
 * changes the data through FLogic and then calls displayrecords to bring grid, viewer and actions
 * into step. Rebuilding a list blocks its signals, so the work of the signal handlers is then done
 * by direct calls.
 */
#include "organizer/PasswordManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <set>

#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/AlarmViewer.h"
#include "organizer/ChangePMMP.h"
#include "organizer/GroupProperties.h"
#include "organizer/SelGroup.h"
#include "organizer/editkey.h"
#include "organizer/logic/OrganizerHost.h"

namespace organizer {

namespace {
// The index is the column number, as used by SortColumn and by the cell loop in displayrecords; a
// further column needs the grid's column count and both loops to 5 changed as well.
const char* const kColumnCaptions[] = {"Title", "User Name", "Email", "URL", "Group"};
}

// Takes over logic; host is kept as a reference and must outlive the window. BuildActions has to
// run before displayrecords and the Setup methods, because they use the action pointers it sets.
TFPasswordManager::TFPasswordManager(std::unique_ptr<TPasswordManagerLogic> logic, IOrganizerHost& host)
    : FLogic(std::move(logic)), FHost(host) {
    setWindowTitle(QStringLiteral("Password Manager"));
    // Closing the window deletes it, so it must be created with new, and pointers to it are dead
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* split = new QSplitter(Qt::Horizontal, this);
    groups = new QListWidget(split);
    auto* right = new QSplitter(Qt::Vertical, split);
    recordslist = new QTableWidget(right);
    recordslist->setColumnCount(5);
    recordslist->setSelectionBehavior(QAbstractItemView::SelectRows);
    recordslist->setSelectionMode(QAbstractItemView::ContiguousSelection);
    recordslist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    recordslist->verticalHeader()->hide();
    recordslist->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    recordslist->setToolTip(QStringLiteral("Double click to see Entries in Read Only mode"));
    viewer = new TAlarmViewer(right);
    viewer->setMinimumHeight(50);
    recordslist->setMinimumHeight(50);
    // Takes up the height that closeEvent stored; 0 or less means there is none and the splitter
    // keeps its own division. The splitter scales the two numbers to the room it has.
    if (notebook::AppPrefs.viewerheight > 0) right->setSizes({300, notebook::AppPrefs.viewerheight});
    split->setStretchFactor(1, 1);
    setCentralWidget(split);
    BuildActions();
    SetListCaptions();

    // Runs when the user picks another group. displaygroups and SelectGroupPosition block this
    // signal while they move the row.
    connect(groups, &QListWidget::currentRowChanged, this, [this] {
        displayrecords();
        SetupGroupsActions();
    });
    connect(recordslist, &QTableWidget::itemSelectionChanged, this, [this] {
        recordslistClick();
        SetupEntriesActions();
    });
    connect(recordslist->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFPasswordManager::SortBy);
    connect(recordslist, &QTableWidget::cellDoubleClicked, this,
            [this] { AEditEntryExecute(notebook::AppPrefs.DoubleClickView); });
    displaygroups();
    SelectGroupPosition(kGroupAll);
    displayrecords();
}

TFPasswordManager::~TFPasswordManager() = default;

// Menus, toolbar and context menus share the same QAction objects, so enabling or disabling one in
// a Setup method takes effect in all places where it appears.
void TFPasswordManager::BuildActions() {
    // The window is the parent and so deletes the action. A slot without parameters fits because
    // Qt drops the checked argument of triggered.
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
    // toggled also fires when code changes the check mark, which triggered would not do, so grid
    // and action cannot drift apart.
    connect(AShowUserNames, &QAction::toggled, this, [this] {
        displayrecords();
    });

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
    // The two change flags are read just as the menu opens, so code that sets them need not know
    // about these actions.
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
    connect(entries, &QMenu::aboutToShow, this, &TFPasswordManager::SetupEntriesActions);
    QMenu* groupMenu = menuBar()->addMenu(QStringLiteral("Groups"));
    for (QAction* a : {ANewGroup, AEditGroup, ADeleteGroup}) groupMenu->addAction(a);
    connect(groupMenu, &QMenu::aboutToShow, this, &TFPasswordManager::SetupGroupsActions);
    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    view->addAction(AShowUserNames);
    view->addAction(QStringLiteral("Password Manager Preferences..."), this, [this] { FHost.ShowPreferences(3); });

    // With this policy Qt builds the context menu from the widget's own action list, in the order
    // in which the actions are added.
    groups->setContextMenuPolicy(Qt::ActionsContextMenu);
    groups->addActions({ANewGroup, AEditGroup, ADeleteGroup, AEmptyTrash});
    recordslist->setContextMenuPolicy(Qt::ActionsContextMenu);
    recordslist->addActions({ACopyUser, ACopyPassword, ACopyEmail, ACopyURL, ACopyEntry, AChangeGroup, ADeleteEntry,
                             AOpenURL, ANewEntry, AViewEntry, AEditEntry, ACloneEntry});

    QToolBar* bar = addToolBar(QStringLiteral("Password Manager"));
    for (QAction* a : {ANewEntry, AEditEntry, ADeleteEntry, ACopyUser, AOpenURL, ACopyPassword, ANewGroup, AEditGroup,
                       ADeleteGroup})
        bar->addAction(a);
    SearchBox = new QLineEdit(bar);
    SearchBox->setToolTip(QStringLiteral("Search Text (press Enter to Search Foward or use the Search Buttons"));
    bar->addWidget(SearchBox);
    bar->addAction(QStringLiteral("\u25C0"), this, [this] { Search(false); })->setToolTip(QStringLiteral("Search Backwards"));
    bar->addAction(QStringLiteral("\u25B6"), this, [this] { Search(true); })->setToolTip(QStringLiteral("Search Forward"));
    connect(SearchBox, &QLineEdit::returnPressed, this, [this] { Search(true); });
}

void TFPasswordManager::ShowStatus(const QString& text) { statusBar()->showMessage(text); }

void TFPasswordManager::SetListCaptions() {
    QStringList captions;
    // With SortColumn 0 and SortDescending false the first caption reads "Title" followed by the
    // down triangle; a descending sort shows the up triangle.
    for (int c = 0; c < 5; ++c)
        captions << QString::fromLatin1(kColumnCaptions[c]) +
                        (c == SortColumn ? (SortDescending ? QStringLiteral(" \u25B2") : QStringLiteral(" \u25BC"))
                                         : QString());
    recordslist->setHorizontalHeaderLabels(captions);
}

// A second click on the same header turns the order round; a click on another header starts
// ascending. The state must be set before the two calls below, which read it.
void TFPasswordManager::SortBy(int column) {
    if (column == SortColumn)
        SortDescending = !SortDescending;
    else {
        SortColumn = column;
        SortDescending = false;
    }
    SetListCaptions();
    displayrecords();
}

// Rebuilds the list and keeps the selection by position, not by name. If the last of 6 groups was
// selected at row 5 and one is gone, 5 < 5 fails and the selection falls back to kGroupAll. The
// grid is not refreshed here; callers do that where it is needed.
void TFPasswordManager::displaygroups() {
    const int keep = groups->currentRow();
    QSignalBlocker block(groups);
    groups->clear();
    // groupicons runs parallel to groups and is read without a range check, so it needs an icon
    // for each name.
    for (int i = 0; i < FLogic->groups.size(); ++i)
        groups->addItem(new QListWidgetItem(GroupIcon(FLogic->groupicons[static_cast<std::size_t>(i)]), FLogic->groups[i]));
    groups->setCurrentRow(keep >= 0 && keep < groups->count() ? keep : kGroupAll);
}

// Blocking the signal and calling both methods directly refreshes the grid exactly once, and also
// when position is already the current row, where Qt would send no signal.
void TFPasswordManager::SelectGroupPosition(int position) {
    {
        QSignalBlocker block(groups);
        groups->setCurrentRow(position);
    }
    displayrecords();
    SetupGroupsActions();
}

// An empty or unselected list has row -1, which counts as the first row, so the result can be used
// as an index.
int TFPasswordManager::SelectedGroup() const { return std::max(groups->currentRow(), 0); }

// Rebuilds the grid for the current group and sort order. The selection does not survive: the
// first row becomes current afterwards.
void TFPasswordManager::displayrecords() {
    setWindowTitle(FLogic->Caption());
    viewer->clear();
    // -1 stands for no earlier hit. A direction remembered from a hit among the old rows must not
    // carry over to the new ones.
    LastSearchDirection = -1;
    // The result holds positions in Entries in display order. The grid must show them in just this
    // order, because SelectedEntry later asks FLogic by row number.
    const std::vector<int> rows = FLogic->orderrecords(SelectedGroup(), SortColumn, SortDescending);
    // Otherwise itemSelectionChanged could run recordslistClick on a half-filled grid. Since it
    // stays silent, the viewer and the actions are brought up to date by hand below.
    QSignalBlocker block(recordslist);
    recordslist->clearContents();
    if (rows.empty()) {
        // One blank row stays in an empty grid. It has no entry behind it, and SelectedEntries
        // drops such rows.
        recordslist->setRowCount(1);
        SetupEntriesActions();
        return;
    }
    recordslist->setRowCount(static_cast<int>(rows.size()));
    ShowStatus(TPasswordManagerLogic::EntryCountText(static_cast<int>(rows.size())));
    const bool show = AShowUserNames->isChecked();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const notebook::TVelKeep& e = FLogic->Entries[static_cast<std::size_t>(rows[r])];
        const QStringList cells = FLogic->GridRow(e, show);
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The range check keeps an entry whose group number has no group from reading outside
            // groupicons; its cell just gets no icon.
            if (c == kColGroup && e.group >= 0 && e.group < FLogic->groups.size())
                item->setIcon(GroupIcon(FLogic->groupicons[static_cast<std::size_t>(e.group)]));
            recordslist->setItem(static_cast<int>(r), c, item);
        }
    }
    recordslist->setCurrentCell(0, 0);
    recordslistClick();
    SetupEntriesActions();
}

// The grid counts rows from 0 and EntryAtRow from 1, so current row 0 asks for 1, and no current
// row (-1) asks for 0.
int TFPasswordManager::SelectedEntry() const { return FLogic->EntryAtRow(recordslist->currentRow() + 1); }

// The set removes rows that occur in more than one range and sorts them from top to bottom.
// Without a selection the current row stands in. The positions come out in grid order, which need
// not be ascending.
std::vector<int> TFPasswordManager::SelectedEntries() const {
    std::set<int> rows;
    for (const QTableWidgetSelectionRange& range : recordslist->selectedRanges())
        for (int r = range.topRow(); r <= range.bottomRow(); ++r) rows.insert(r);
    if (rows.empty() && recordslist->currentRow() >= 0) rows.insert(recordslist->currentRow());
    std::vector<int> positions;
    // EntryAtRow gives a negative number for a row without an entry, such as the blank row of an
    // empty group.
    for (int r : rows)
        if (const int p = FLogic->EntryAtRow(r + 1); p >= 0) positions.push_back(p);
    return positions;
}

void TFPasswordManager::recordslistClick() {
    const int p = SelectedEntry();
    if (p < 0) {
        viewer->clear();
        return;
    }
    viewer->setHtml(TPasswordManagerLogic::DetailsHtml(FLogic->Entries[static_cast<std::size_t>(p)],
                                                       AShowUserNames->isChecked()));
}

// Goes by the current row alone, even when several rows are selected. The copy actions and Open
// URL also need their field to be filled.
void TFPasswordManager::SetupEntriesActions() {
    const int p = SelectedEntry();
    const bool any = p >= 0;
    for (QAction* a : {AEditEntry, ADeleteEntry, AChangeGroup, AViewEntry, ACopyEntry, ACloneEntry}) a->setEnabled(any);
    // This points into Entries and must not be kept beyond this method, since a change to the
    // entries can move them.
    const notebook::TVelKeep* e = any ? &FLogic->Entries[static_cast<std::size_t>(p)] : nullptr;
    ACopyPassword->setEnabled(e && !e->password.isEmpty());
    ACopyUser->setEnabled(e && !e->username.isEmpty());
    ACopyEmail->setEnabled(e && !e->email.isEmpty());
    ACopyURL->setEnabled(e && !e->url.isEmpty());
    AOpenURL->setEnabled(e && !e->url.isEmpty());
}

// The groups below kFirstUserGroup can be neither edited nor deleted. The Trash must be both on
// display and filled before it can be emptied.
void TFPasswordManager::SetupGroupsActions() {
    const int g = SelectedGroup();
    AEmptyTrash->setEnabled(g == kGroupTrash && FLogic->TrashHasEntries());
    AEditGroup->setEnabled(g >= kFirstUserGroup);
    ADeleteGroup->setEnabled(g >= kFirstUserGroup);
}

bool TFPasswordManager::Save1Click() {
    const int keep = groups->currentRow();
    const bool ok = FLogic->Save();
    // Puts the selection back to where it was before Save. If the row has not moved, Qt sends no
    // signal and the grid is not rebuilt.
    groups->setCurrentRow(keep);
    return ok;
}

void TFPasswordManager::Reload1Click() {
    if (!notebook::Prompter().Confirm(QStringLiteral(
            "If you reload the Password Manager Database you will lose any new changes. Are you sure?")))
        return;
    if (!FLogic->loadall()) return;  // warned; what is in memory stays
    // The sort state goes back to its start values before the captions and the grid read it. The
    // group list is rebuilt before a row is selected, because the loaded groups may differ in
    // number.
    SortColumn = kColTitle;
    SortDescending = false;
    SetListCaptions();
    displaygroups();
    SelectGroupPosition(kGroupAll);
}

void TFPasswordManager::ChangeMasterPassword1Click() {
    TFChangePMMP dialog(this, FHost);
    if (dialog.exec() != QDialog::Accepted) return;
    // Blanks at both ends go, those inside stay: " a b " becomes "a b". The result is written back
    // so that the boxes hold just what is passed on.
    dialog.EP1->setText(dialog.EP1->text().trimmed());
    dialog.EP2->setText(dialog.EP2->text().trimmed());
    FLogic->ChangeMasterPassword(dialog.EP1->text(), dialog.EP2->text(), FHost);
}

void TFPasswordManager::ANewEntryExecute() {
    // The callback lets the user add a group while the editor is still open.
    TFEditKey editor(this, *FLogic, FHost, [this] { ANewGroupExecute(); });
    // Offers the group on display, turned into a box position: group 4 gives position 2. For
    // groups below kFirstUserGroup the box stays as the editor set it up.
    if (SelectedGroup() >= kFirstUserGroup) editor.grupos->setCurrentIndex(SelectedGroup() - kGroupUndefined);
    if (editor.exec() == QDialog::Accepted) {
        // Starts from an empty entry, and the data is touched just after acceptance, so a
        // cancelled editor leaves nothing behind.
        notebook::TVelKeep e;
        editor.loadnota(e);
        FLogic->Append(e);
        displayrecords();
    }
    raise();
}

// p is a position in Entries, not a grid row, so the group list being rebuilt by the callback
// while the editor is open does not disturb it.
void TFPasswordManager::AEditEntryExecute(bool readOnly) {
    const int p = SelectedEntry();
    if (p < 0) return;
    TFEditKey editor(this, *FLogic, FHost, [this] { ANewGroupExecute(); });
    editor.shownota(FLogic->Entries[static_cast<std::size_t>(p)]);
    if (readOnly) editor.SetReadOnly();
    // The test of readOnly keeps a view from writing back, however the dialog was closed.
    if (editor.exec() == QDialog::Accepted && !readOnly) {
        notebook::TVelKeep e;
        editor.loadnota(e);
        FLogic->Replace(p, e);
        displayrecords();
    }
    raise();
}

void TFPasswordManager::ACloneEntryExecute() {
    const int p = SelectedEntry();
    if (p < 0) return;
    FLogic->Clone(p);
    displayrecords();
}

void TFPasswordManager::ADeleteEntryExecute() {
    const std::vector<int> selected = SelectedEntries();
    if (selected.empty()) return;
    // The same action works both ways: with the Trash on display it undeletes, which needs no
    // question; elsewhere it deletes after a confirmation.
    const bool fromTrash = SelectedGroup() == kGroupTrash;
    if (!fromTrash && !notebook::Prompter().Confirm(QStringLiteral("Do you want to delete the selected entries?"))) return;
    // The positions go over in one call, as they were all taken from the same state of Entries;
    // one call per entry would risk using positions that an earlier one had changed.
    FLogic->DeleteOrUndelete(selected, fromTrash);
    displayrecords();
}

void TFPasswordManager::AChangeGroupExecute() {
    const std::vector<int> selected = SelectedEntries();
    if (selected.empty()) return;
    const int g = SelectGroup(FLogic->groups, FLogic->groupicons);
    // kGroupUndefined itself is a valid target. Lower numbers, which take in ALL, TRASH and
    // negative results, leave the entries as they are.
    if (g < kGroupUndefined) return;
    FLogic->ChangeGroup(selected, g);
    displayrecords();
}

// which indexes both arrays below without a check, so it must be 0 to 3 and the arrays must keep
// the same order: 2 takes the e-mail, or warns "The Email is Blank!".
void TFPasswordManager::CopyField(int which) {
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

void TFPasswordManager::ACopyEntryExecute() {
    const int p = SelectedEntry();
    if (p < 0) return;
    FHost.CopyToClip(TPasswordManagerLogic::CopyEntryText(FLogic->Entries[static_cast<std::size_t>(p)]));
}

void TFPasswordManager::AOpenURLExecute() {
    const int p = SelectedEntry();
    if (p < 0) return;
    const QString url = FLogic->Entries[static_cast<std::size_t>(p)].url;
    if (url.isEmpty()) {
        notebook::Prompter().Warn(QStringLiteral("The URL is Blank!"));
        return;
    }
    // An empty target is the sign that OpenUrlTarget turned the text down; it must be tested
    // before the desktop is asked to open it.
    const QUrl target = OpenUrlTarget(url);
    if (target.isEmpty()) {
        notebook::Prompter().Warn(QStringLiteral("Only http and https addresses can be opened."));
        return;
    }
    QDesktopServices::openUrl(target);
}

// Also runs as the callback of an open editor. -1 and the empty title stand for a group that does
// not exist yet. displaygroups keeps the selected row, so the grid is left alone.
void TFPasswordManager::ANewGroupExecute() {
    TFGroupProperties dialog(this, FLogic->groups, -1, QString(), -1);
    if (dialog.exec() != QDialog::Accepted) return;
    FLogic->AddGroup(dialog.Title(), dialog.Icon());
    displaygroups();
}

void TFPasswordManager::AEditGroupExecute() {
    const int g = SelectedGroup();
    if (g < kFirstUserGroup) return;
    TFGroupProperties dialog(this, FLogic->groups, g, FLogic->groups[g],
                             FLogic->groupicons[static_cast<std::size_t>(g)] - 3);
    if (dialog.exec() != QDialog::Accepted) return;
    FLogic->EditGroup(g, dialog.Title(), dialog.Icon());
    displaygroups();
    // The grid shows group names and icons too, so it has to follow the change.
    displayrecords();
}

void TFPasswordManager::ADeleteGroupExecute() {
    const int g = SelectedGroup();
    if (g < kFirstUserGroup) return;
    if (!notebook::Prompter().Confirm(QStringLiteral("Do you want to delete the selected group?"))) return;
    FLogic->DeleteGroup(g);
    displaygroups();
    // displaygroups keeps the old row number, which may now belong to the group that followed the
    // deleted one, so a fixed group is selected instead.
    SelectGroupPosition(kGroupUndefined);
}

void TFPasswordManager::EmptyTrashClick() {
    if (!notebook::Prompter().Confirm(QStringLiteral("Do you want to empty the Trash?"))) return;
    FLogic->EmptyTrash();
    displayrecords();
    // displayrecords refreshes the entry actions but not the group actions; without this call
    // Empty Trash would stay enabled.
    SetupGroupsActions();
}

void TFPasswordManager::Search(bool forward) {
    if (SearchBox->text().trimmed().isEmpty()) return;
    // The search runs over the ALL group. Switching to it goes through displayrecords, which makes
    // the first row current and clears LastSearchDirection before the search starts.
    if (SelectedGroup() != kGroupAll) SelectGroupPosition(kGroupAll);
    const TSearchResult r =
        FLogic->Search(SearchBox->text(), recordslist->currentRow() + 1, forward, LastSearchDirection);
    if (!r.Status.isEmpty()) ShowStatus(r.Status);
    if (r.Beep) QApplication::beep();
    if (r.Row > 0) {
        // Kept for the next search, which gets it as its last argument: 1 for forward, 0 for
        // backward. Without a hit the former value stays.
        LastSearchDirection = forward ? 1 : 0;
        recordslist->setCurrentCell(r.Row - 1, 0);
        recordslist->selectRow(r.Row - 1);
    }
}

void TFPasswordManager::Import(TPasswordManagerLogic::TImportFormat format) {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Import"), QString(),
                                                      QStringLiteral("Text Files (*.txt);;All Files (*.*)"));
    raise();
    // A cancelled file dialog returns an empty name.
    if (!file.isEmpty()) ImportFile(format, file);
}

void TFPasswordManager::ImportFile(TPasswordManagerLogic::TImportFormat format, const QString& file) {
    QByteArray bytes;
    if (!notebook::ReadWholeFile(file, bytes)) {
        notebook::Prompter().Warn(QStringLiteral("The file %1 cannot be read.").arg(file));
        return;
    }
    bool cutShort = false;
    const int added = FLogic->Import(format, bytes, &cutShort);
    // The file holds passwords as plain text, so the buffer is wiped as soon as the import is done
    // with it.
    notebook::Wipe(bytes);
    // The grid is refreshed before the warning, so the imported entries already show behind it. A
    // file cut short does not undo the entries read before the break.
    displayrecords();
    if (cutShort)
        notebook::Prompter().Warn(
            QStringLiteral("The file ends inside an entry. The %1 entries before it were imported.").arg(added));
}

void TFPasswordManager::ExportasTextFile1Click() {
    QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Export Password Database"), QString(),
                                                QStringLiteral("Text Files (*.*);;All Files (*.*)"));
    // ExportToFile asks no questions of its own, so the target has to be confirmed here, before
    // the call.
    if (!notebook::ConfirmTargetFile(file, QStringLiteral(".txt"))) return;
    ExportToFile(file);
}

bool TFPasswordManager::ExportToFile(const QString& file) {
    QByteArray text = FLogic->ExportText();
    QString error;
    const bool ok = notebook::WriteFileSafely(file, text, true, &error);
    // The text contains the exported entries, so it is wiped whether or not the write succeeded,
    // and before the warning can hold up the method.
    notebook::Wipe(text);
    if (!ok) notebook::Prompter().Warn(QStringLiteral("The export could not be written. ") + error);
    return ok;
}

void TFPasswordManager::closeEvent(QCloseEvent* event) {
    Save1Click();
    // The viewer is the second pane, index 1. value gives 0 if there is no such pane, and the
    // constructor ignores a height of 0.
    if (auto* right = qobject_cast<QSplitter*>(viewer->parentWidget())) notebook::AppPrefs.viewerheight = right->sizes().value(1);
    // Accepting lets the close go ahead, and WA_DeleteOnClose then deletes the window and FLogic
    // with it, so the saving has to come first.
    event->accept();
}

}  // namespace organizer
