/*
 * Connects the group list, contact grid and field pages to TContactsLogic. User actions first post
 * pending typing with CheckBrowseMode where it must be kept, then let the logic change the store,
 * and end in Refresh, which resets the model, picks a row and reloads the pages. FShown is the
 * record the pages hold; it can lag behind the grid's current row until CurrentChanged has run.
 * FRefreshing marks selection changes made by the code, so that they are not handled as clicks.
 */
#include "organizer/ContactsWindow.h"
#include "organizer/BirthdayDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/Settings.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/ContactsPages.h"
#include "organizer/GroupProperties.h"
#include "organizer/ModuleWindowPlace.h"
#include "organizer/ContactDialog.h"
#include "organizer/logic/ContactsModel.h"
#include "organizer/logic/OrganizerHost.h"
#include "platform/gui/Controls.h"

namespace organizer {

namespace {

constexpr int kContactsModule = 3;


// Failures of the database end the action with their message.
template <class F>
bool Guarded(F&& action) {
    // Only rtl::Exception is caught; other exceptions pass through. Several callers ignore the
    // result and go on to Refresh, which shows what the store then holds.
    try {
        action();
        return true;
    } catch (const rtl::Exception& e) {
        notebook::Prompter().Warn(QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace

// date is both input and output: it sets the starting day and is left unchanged when the dialog is
// cancelled.
bool PickBirthdayDate(QWidget* parent, rtl::TDateTime& date) {
    TBirthdayDialog dialog(parent);
    dialog.SetDate(date);
    if (dialog.exec() != QDialog::Accepted) return false;
    date = dialog.Date();
    return true;
}

TContactsWindow::TContactsWindow(std::unique_ptr<IContactsStore> store, const QString& folder, const QString& password,
                       IOrganizerHost& host)
    : QMainWindow(nullptr), FStore(std::move(store)), FHost(host) {
    // Uses *FStore because the store parameter has already been moved from. FStore is declared
    // before FLogic, so the logic is destroyed first and its store outlives it.
    FLogic = std::make_unique<TContactsLogic>(folder, password, *FStore, notebook::Prompter());
    // Closing deletes the window, so it must be created with new and not used after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Contacts"));
    PickDate = [this](rtl::TDateTime& date) { return PickBirthdayDate(this, date); };
    RunDialog = [](TContactDialog& dialog) { return dialog.exec(); };

    auto* bar = addToolBar(QStringLiteral("Contacts"));
    // Pictures with the captions as tips, so the bar fits the window.
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Adds one toolbar action, connects it to a slot of this window and returns it, so the enabled
    // state can be changed later.
    auto make = [&](const QString& hint, void (TContactsWindow::*slot)(), const char* theme, QStyle::StandardPixmap own) {
        QAction* a = bar->addAction(gui::ThemeIcon(theme, own, this), hint, this, slot);
        a->setToolTip(hint);
        return a;
    };
    newContactbtn = make(QStringLiteral("New Contact"), &TContactsWindow::newContactbtnClick, "contact-new", QStyle::SP_FileIcon);
    EditContactbtn = make(QStringLiteral("Edit Contact"), &TContactsWindow::EditClick, "document-edit",
                          QStyle::SP_FileDialogDetailedView);
    delContact = make(QStringLiteral("Delete Contact"), &TContactsWindow::delContactClick, "edit-delete", QStyle::SP_TrashIcon);
    bar->addSeparator();
    newGroupbtn = make(QStringLiteral("New Group"), &TContactsWindow::NewGroupClick, "folder-new", QStyle::SP_FileDialogNewFolder);
    editGroupbtn = make(QStringLiteral("Edit Group"), &TContactsWindow::EditGroupClick, "document-properties",
                        QStyle::SP_FileDialogInfoView);
    delGroupbtn = make(QStringLiteral("Delete Group"), &TContactsWindow::DeleteGroupClick, "folder-remove",
                       QStyle::SP_DialogDiscardButton);
    bar->addSeparator();
    copyContact = make(QStringLiteral("Copy current Contact"), &TContactsWindow::copyContactClick, "edit-copy",
                       QStyle::SP_FileLinkIcon);
    ChangePasswordbtn = make(QStringLiteral("Change Password..."), &TContactsWindow::ChangePasswordClick, "dialog-password",
                             QStyle::SP_DialogApplyButton);
    exportbtn = make(QStringLiteral("Export Contacts as text file"), &TContactsWindow::exportClick, "document-export",
                     QStyle::SP_DialogSaveButton);

    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(split);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(new QLabel(QStringLiteral("Groups"), left));
    groups = new QListWidget(left);
    leftLayout->addWidget(groups);

    auto* mainpanel = new QSplitter(Qt::Vertical, split);
    DBGrid1 = new QTableView(mainpanel);
    FModel = new TContactsModel(*FStore, this);
    DBGrid1->setModel(FModel);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->setWordWrap(false);
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    Pages = new TContactPages(mainpanel);
    // A Tool window with a parent floats as its own top-level window but is still deleted with
    // this one.
    CP = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint);
    auto* cpLayout = new QVBoxLayout(CP);
    ProgressBar = new QProgressBar(CP);
    ProgressBar->setRange(0, 100);
    cpLayout->addWidget(ProgressBar);
    cpLayout->addWidget(new QLabel(QStringLiteral("Wait until the process is completed"), CP));
    CP->hide();
    split->setStretchFactor(1, 1);
    mainpanel->setStretchFactor(0, 3);
    mainpanel->setStretchFactor(1, 2);
    setCentralWidget(split);

    PopColu = new QMenu(this);
    for (int c = 0; c < kContactColumnCount; ++c) {
        QAction* a = PopColu->addAction(QString::fromLatin1(ContactColumn(c).Title));
        a->setCheckable(true);
        a->setData(c);  // the column number, the item's tag
        // triggered comes from user choices, not from setChecked, so setColumns and ChangeColumns
        // can set the check marks without calling back in here.
        connect(a, &QAction::triggered, this, [this, c] { ChangeColumns(c); });
    }

    // clear and setCurrentRow in displaygroups also raise this signal; FRefreshing keeps them from
    // being taken for a click on a group.
    connect(groups, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!FRefreshing && row >= 0) groupsClick(row);
    });
    connect(DBGrid1, &QTableView::doubleClicked, this, [this] { EditClick(); });
    connect(DBGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopColu->popup(DBGrid1->viewport()->mapToGlobal(at)); });
    // setModel gives the view a new selection model, so this connection has to come after it and
    // would be lost if another model were set.
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { CurrentChanged(); });
    connect(Pages, &TContactPages::BirthdayClicked, this, &TContactsWindow::DBEdit4Click);
    // activated fires for a user's choice only, so positioning the combo from code does not post a
    // group change.
    connect(Pages->grupos, qOverload<int>(&QComboBox::activated), this, &TContactsWindow::grupos2Change);

    RestoreModuleWindow(this, kContactsModule);
    // Runs after the placement is restored, because it uses the window's width: 1000 gives 160 and
    // 840, while 300 gives 160 and the minimum of 200.
    split->setSizes({160, qMax(200, width() - 160)});
}

TContactsWindow::~TContactsWindow() {
    // The view lets go of the model before the store it reads goes.
    DBGrid1->setModel(nullptr);
    // As a child of the window the model would otherwise be deleted by the base class destructor,
    // which runs after the FStore member is gone.
    delete FModel;
}

// Not wrapped in Guarded: a failure to open reaches the caller as an exception, and the columns
// and grid are then left alone.
void TContactsWindow::OpenDatabase() {
    FLogic->OpenDatabase();
    setColumns();
    Refresh(-1, 0);
}

// When the logic cannot read the groups, the window keeps what it was showing. Otherwise the list
// and the combo are rebuilt before Refresh positions the combo for the new current record.
bool TContactsWindow::loadgroups() {
    if (!FLogic->loadgroups()) return false;
    displaygroups();
    asignagrupos2();
    Refresh(-1, 0);
    return true;
}

void TContactsWindow::displaygroups() {
    // The previous value is put back at the end, so a call made while the flag is already set does
    // not clear it early.
    const bool was = FRefreshing;
    FRefreshing = true;
    groups->clear();
    for (int i = 0; i < FLogic->groups.size(); ++i)
        groups->addItem(new QListWidgetItem(GroupIcon(FLogic->groupicons[static_cast<std::size_t>(i)]), FLogic->groups[i]));
    // Restores the logic's selection in the rebuilt list; with FRefreshing set, this does not run
    // groupsClick.
    groups->setCurrentRow(FLogic->SelectedGroup);
    editGroupbtn->setEnabled(FLogic->SelectedGroupEditable());
    delGroupbtn->setEnabled(FLogic->SelectedGroupEditable());
    FRefreshing = was;
}

void TContactsWindow::setColumns() {
    const QString setting = notebook::AppPrefs.ContactColu;
    for (int c = 0; c < kContactColumnCount; ++c) {
        DBGrid1->setColumnWidth(c, 120);
        const bool visible = ContactColumnVisible(setting, c);
        DBGrid1->setColumnHidden(c, !visible);
        PopColu->actions()[c]->setChecked(visible);
    }
}

void TContactsWindow::ChangeColumns(int column) {
    if (column < 0 || column >= kContactColumnCount) return;
    // The new state is the opposite of what the stored setting says, not of the menu's check mark,
    // and it is written back below so that setColumns later finds the same choice.
    const bool visible = !ContactColumnVisible(notebook::AppPrefs.ContactColu, column);
    PopColu->actions()[column]->setChecked(visible);
    DBGrid1->setColumnHidden(column, !visible);
    if (visible) DBGrid1->setColumnWidth(column, 120);
    notebook::AppPrefs.ContactColu = WithContactColumn(notebook::AppPrefs.ContactColu, column, visible);
}

// Reads the grid's current row, not the pages, so values typed but not yet posted are missing from
// the result.
TContact TContactsWindow::CurrentContact() const {
    const QModelIndex i = DBGrid1->currentIndex();
    return i.isValid() ? FModel->RecordAt(i.row()) : TContact();
}

// Rereads the list and makes keep current if it is still listed, otherwise the row nearest to
// fallbackRow. Pass -1 as keep to go by row alone. The pages are reloaded, which discards unposted
// typing, so callers post first whatever must survive.
void TContactsWindow::Refresh(TContactId keep, int fallbackRow) {
    const bool was = FRefreshing;
    FRefreshing = true;
    FModel->Reset();
    const int rows = FModel->rowCount();
    int row = keep >= 0 ? FModel->RowOf(keep) : -1;
    // Clamps to the existing rows: fallback 4 with 3 rows gives 2, and -1 gives 0. With no rows
    // the result is -1, so nothing is selected and the pages are emptied and disabled.
    if (row < 0) row = std::min(std::max(fallbackRow, 0), rows - 1);
    if (row >= 0) {
        DBGrid1->setCurrentIndex(FModel->index(row, 0));
        DBGrid1->scrollTo(FModel->index(row, 0));
    }
    // Restored only after the reset and the selection, since either could otherwise reach
    // CurrentChanged and post the old pages.
    FRefreshing = was;
    FShown = row >= 0 ? FModel->RecordAt(row) : TContact();
    Pages->LoadFrom(FShown);
    Pages->SetEnabledFields(FShown.Id >= 0);
    setGrupos2Index();
}

void TContactsWindow::CurrentChanged() {
    if (FRefreshing) return;
    const int row = DBGrid1->currentIndex().row();
    // Taken before the post below, which may change the order of the rows; Refresh then finds this
    // record by its Id.
    const TContact next = FModel->RecordAt(row);
    // The grid has already moved on, but FShown and the pages still belong to the record being
    // left.
    if (Pages->Modified() && FShown.Id >= 0) {
        // The typed values are posted when another record becomes current.
        const TContact typed = Pages->ReadInto(FShown);
        Guarded([&] { FLogic->EditContact(typed, -1); });
        Refresh(next.Id, row);
        return;
    }
    FShown = next;
    Pages->LoadFrom(FShown);
    Pages->SetEnabledFields(FShown.Id >= 0);
    setGrupos2Index();
}

// Does nothing unless text was typed for an existing record. Refresh reloads the pages and so
// clears Modified, which makes a second call harmless. Birthday and group choices do not set
// Modified; their own handlers post them.
void TContactsWindow::CheckBrowseMode() {
    if (!Pages->Modified() || FShown.Id < 0) return;
    const TContact typed = Pages->ReadInto(FShown);
    Guarded([&] { FLogic->EditContact(typed, -1); });
    Refresh(FShown.Id, DBGrid1->currentIndex().row());
}

void TContactsWindow::asignagrupos2() {
    // The refill puts the combo at position 0, so the shown record's group has to be selected
    // again afterwards.
    FillGroupCombo(Pages->grupos, FLogic->ComboGroups(), FLogic->groupicons, 0);
    setGrupos2Index();
}

void TContactsWindow::setGrupos2Index() {
    const QSignalBlocker block(Pages->grupos);
    // With no record shown, the combo rests on its first entry.
    Pages->grupos->setCurrentIndex(FShown.Id >= 0 ? FLogic->ComboIndexOf(FShown.Group) : 0);
}

void TContactsWindow::grupos2Change(int position) {
    if (FShown.Id < 0) return;
    // The record's pending values go with the group, as one post.
    const TContact typed = Pages->ReadInto(FShown);
    Guarded([&] { FLogic->EditContact(typed, position); });
    // If the new group takes the record out of the shown list, its Id is not found and the same
    // row number is used instead.
    Refresh(FShown.Id, DBGrid1->currentIndex().row());
}

void TContactsWindow::groupsClick(int position) {
    // Must come before the logic switches groups: the pages still hold a record from the old list.
    // The final Refresh then starts at the new group's first row.
    CheckBrowseMode();
    FLogic->groupsClick(position);
    editGroupbtn->setEnabled(FLogic->SelectedGroupEditable());
    delGroupbtn->setEnabled(FLogic->SelectedGroupEditable());
    Refresh(-1, 0);
}

void TContactsWindow::newContactbtnClick() {
    CheckBrowseMode();
    TContact fresh;
    fresh.Group = kContactGroupUndefined;
    TContactDialog dialog(this, *FLogic, fresh, [this] { return AddGroup(); }, PickDate);
    dialog.setWindowTitle(QStringLiteral("New Contact"));
    if (RunDialog(dialog) != QDialog::Accepted) return;  // nothing was posted
    // Stays -1 if NewContact throws, and Refresh then falls back to the current row.
    TContactId id = -1;
    Guarded([&] { id = FLogic->NewContact(dialog.Values(), dialog.GroupPosition()); });
    Refresh(id, DBGrid1->currentIndex().row());
}

void TContactsWindow::EditClick() {
    if (CurrentContact().Id < 0) return;
    CheckBrowseMode();
    // Read again because CheckBrowseMode may have posted typing and reloaded the grid; the dialog
    // must start from the posted values, and the current record may have changed.
    const TContact current = CurrentContact();
    if (current.Id < 0) return;
    TContactDialog dialog(this, *FLogic, current, [this] { return AddGroup(); }, PickDate);
    // The dialog's constructor leaves the combo at position 0. Without this line, OK would pass
    // that position on for a contact of another group.
    dialog.Pages->grupos->setCurrentIndex(FLogic->ComboIndexOf(current.Group));
    if (RunDialog(dialog) != QDialog::Accepted) return;  // every change made in the dialog is dropped
    Guarded([&] { FLogic->EditContact(dialog.Values(), dialog.GroupPosition()); });
    Refresh(current.Id, DBGrid1->currentIndex().row());
}

// Pending typing is not posted first, as it belongs to the record about to go. If the deletion is
// declined or fails, the pages keep what was typed.
void TContactsWindow::delContactClick() {
    const TContact current = CurrentContact();
    if (current.Id < 0) return;
    // Noted before the deletion so that the following contact becomes current. Deleting row 4 of
    // five leaves rows 0 to 3, and Refresh settles on 3.
    const int row = DBGrid1->currentIndex().row();
    bool deleted = false;
    Guarded([&] { deleted = FLogic->DeleteContact(current.Id); });
    if (deleted) {
        Pages->LoadFrom(TContact());  // what was typed went with the record
        FShown = TContact();
        Refresh(-1, row);
    }
}

void TContactsWindow::DBEdit4Click() {
    if (CurrentContact().Id < 0) return;
    // Posts the typed fields first, because the Refresh at the end would discard them. Unlike in
    // TContactDialog, the picked date is stored at once, with no OK to wait for.
    CheckBrowseMode();
    const TContact current = CurrentContact();
    rtl::TDateTime date = current.HasBirthday ? current.Birthday : rtl::Now();
    if (!PickDate || !PickDate(date)) return;
    Guarded([&] { FLogic->SetBirthday(current.Id, date); });
    Refresh(current.Id, DBGrid1->currentIndex().row());
}

void TContactsWindow::copyContactClick() {
    // Posting first puts text just typed into the copy as well.
    CheckBrowseMode();
    const TContact current = CurrentContact();
    if (current.Id < 0) return;
    // Straight to the clipboard: a contact is not a secret to clear later.
    QGuiApplication::clipboard()->setText(ContactText(current));
}

void TContactsWindow::exportClick() {
    CheckBrowseMode();
    const QString name = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export visible Contacts"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QStringLiteral("Text Only Files (*.txt)"));
    // An empty name means the file dialog was cancelled.
    if (!name.isEmpty()) ExportTo(name);
}

bool TContactsWindow::ExportTo(QString fileName) {
    // Takes its own copy of fileName because this check may change it, for example to add the
    // extension; the write below uses the result.
    if (!notebook::ConfirmTargetFile(fileName, QStringLiteral(".txt"))) return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QByteArray text;
    const bool built = Guarded([&] { text = FLogic->ExportText(); });
    QString error;
    // Nothing is written when building the text failed. Guarded has already shown that error, so
    // the warning below covers only a failed write.
    const bool written = built && notebook::WriteFileSafely(fileName, text, true, &error);
    // Override cursors form a stack, so the one set above needs exactly one restore; it comes
    // before the write warning is shown.
    QApplication::restoreOverrideCursor();
    if (built && !written) notebook::Prompter().Warn(error);
    return written;
}

// Also passed to the contact dialogs as their "New Group" callback. The group goes to the logic at
// once, so cancelling the contact dialog afterwards does not undo it. There is no Refresh here, so
// text typed in the pages stays.
bool TContactsWindow::AddGroup() {
    TFGroupProperties dialog(this, FLogic->groups, -1, QString(), -1);
    if (dialog.exec() != QDialog::Accepted) return false;
    FLogic->AddGroup(dialog.Title(), dialog.Icon());
    displaygroups();
    asignagrupos2();
    return true;
}

void TContactsWindow::NewGroupClick() { AddGroup(); }

void TContactsWindow::EditGroupClick() {
    const int g = groups->currentRow();
    // Turns away the built-in groups at the top of the list, and also -1, the row when nothing is
    // selected.
    if (g < kContactsFirstUserGroup) return;
    // The dialog gets the stored icon number less 3, so 5 goes in as 2.
    TFGroupProperties dialog(this, FLogic->groups, g, FLogic->groups[g], FLogic->groupicons[static_cast<std::size_t>(g)] - 3);
    if (dialog.exec() != QDialog::Accepted) return;
    CheckBrowseMode();
    // Read after CheckBrowseMode, whose Refresh may have put another record in the pages.
    const TContactId keep = FShown.Id;
    Guarded([&] { FLogic->EditGroup(g, dialog.Title(), dialog.Icon()); });
    displaygroups();
    asignagrupos2();
    Refresh(keep, DBGrid1->currentIndex().row());
}

void TContactsWindow::DeleteGroupClick() {
    const int g = groups->currentRow();
    if (g < kContactsFirstUserGroup) return;
    // Typing is posted while the group still exists; afterwards the records may be regrouped.
    CheckBrowseMode();
    bool deleted = false;
    Guarded([&] { deleted = FLogic->DeleteGroup(g); });
    // Declined or failed: the group list and the grid stay as they are.
    if (!deleted) return;
    displaygroups();
    asignagrupos2();
    Refresh(-1, 0);
}

// Calls must come in pairs, true then false, because each true pushes an override cursor that the
// matching false removes.
void TContactsWindow::ShowProgress(bool show) {
    if (show) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ProgressBar->setValue(0);
        CP->adjustSize();
        // Centres the panel on the window: with the centre at 500, 400 and a panel of 200 by 60,
        // it goes to 400, 370. adjustSize comes first so that the size is final.
        CP->move(mapToGlobal(rect().center()) - QPoint(CP->width() / 2, CP->height() / 2));
        CP->show();
        // Lets the panel be painted before the long work keeps the event loop from running.
        QCoreApplication::processEvents();
    } else {
        CP->hide();
        QApplication::restoreOverrideCursor();
    }
}

void TContactsWindow::ChangePasswordClick() {
    // Typing is posted before the password change, and keep is read after it, so the final Refresh
    // can return to the same contact.
    CheckBrowseMode();
    const TContactId keep = FShown.Id;
    TContactsBusy busy;
    busy.Before = [this] { ShowProgress(true); };
    busy.Progress = [this](int percent) {
        ProgressBar->setValue(percent);
        repaint();
        // The work runs on this thread, so without this call the panel would not redraw between
        // steps.
        QCoreApplication::processEvents();
    };
    busy.After = [this] { ShowProgress(false); };
    FLogic->ChangePassword(FHost, busy);
    Refresh(keep, DBGrid1->currentIndex().row());
}

void TContactsWindow::closeEvent(QCloseEvent* event) {
    // The order matters: typing is posted while the database is still open, then it is closed, and
    // the model is reset so that the grid lets go of its old rows. Accepting the event then leads
    // to the window's deletion.
    CheckBrowseMode();
    FLogic->Close();
    FModel->Reset();
    StoreModuleWindow(this, kContactsModule);
    event->accept();
}

}  // namespace organizer
