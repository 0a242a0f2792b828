/*
 * Shows the tasks and timers of its TTasksLogic in a grid, with the details of the current one
 * below. Grid row i is entry i of tareas, so the list and the grid must be brought back in step
 * after each change. The commands follow one path: ask through a dialog or prompt, change the
 * logic's list, then redraw with displayrecords. Times and countdowns are computed from the
 * injected clock at the moment of drawing. Changes not yet written are saved when the window is
 * minimized or closed.
 */
#include "organizer/TasksWindow.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QToolBar>

#include <set>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/Settings.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/AlarmViewer.h"
#include "organizer/ModuleWindowPlace.h"
#include "organizer/TaskDialogs.h"
#include "organizer/logic/OrganizerHost.h"

namespace organizer {

TTasksWindow::TTasksWindow(std::unique_ptr<TTasksLogic> logic, IOrganizerHost& host, const IClock& clock)
    : QMainWindow(nullptr), FLogic(std::move(logic)), FHost(host), FClock(clock) {
    // An accepted close deletes the window, so it has to be created with new and no pointer to it
    // may be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tasks & Timers"));
    auto* bar = addToolBar(QStringLiteral("Tasks"));
    bar->addAction(QStringLiteral("New Task"), this, &TTasksWindow::newTaskbtnClick);
    bar->addAction(QStringLiteral("New Timer"), this, &TTasksWindow::timerbtnClick);
    bar->addAction(QStringLiteral("Edit Task"), this, &TTasksWindow::EditTaskClick);
    bar->addAction(QStringLiteral("Delete Task or Timer"), this, &TTasksWindow::delTaskClick);
    bar->addAction(QStringLiteral("Clone Selected Task"), this, &TTasksWindow::cloneTaskClick);
    bar->addAction(QStringLiteral("Delete All"), this, &TTasksWindow::clearAllTasksClick);
    bar->addAction(QStringLiteral("Change Password"), this, &TTasksWindow::ChangePasswordClick);
    // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
    bar->addAction(QStringLiteral("Tasks && Sound Preferences"), this, &TTasksWindow::ToolButton1Click);
    // Pictures with the captions as tips, so the bar fits the window: the desktop
    // theme's where it has them, the style's otherwise.
    const std::pair<const char*, QStyle::StandardPixmap> pictures[] = {
        {"appointment-new", QStyle::SP_FileIcon},          {"chronometer", QStyle::SP_BrowserReload},
        {"document-edit", QStyle::SP_FileDialogDetailedView}, {"edit-delete", QStyle::SP_TrashIcon},
        {"edit-copy", QStyle::SP_FileLinkIcon},            {"edit-clear-all", QStyle::SP_DialogResetButton},
        {"dialog-password", QStyle::SP_DialogApplyButton}, {"configure", QStyle::SP_FileDialogInfoView}};
    // Pictures are matched to actions by position, so a new or moved button needs its picture at
    // the same place in the table. The double bound leaves surplus actions without an icon instead
    // of reading past the table.
    const QList<QAction*> tools = bar->actions();
    for (qsizetype i = 0; i < tools.size() && i < qsizetype(std::size(pictures)); ++i)
        tools[i]->setIcon(QIcon::fromTheme(QString::fromLatin1(pictures[i].first), style()->standardIcon(pictures[i].second)));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    auto* split = new QSplitter(Qt::Vertical, this);
    recordslist = new QTableWidget(split);
    recordslist->setColumnCount(3);
    recordslist->setHorizontalHeaderLabels(
        {QStringLiteral("Subject"), QStringLiteral("Start Time / Countdown"), QStringLiteral("Due Time")});
    recordslist->verticalHeader()->hide();
    recordslist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    recordslist->setSelectionBehavior(QAbstractItemView::SelectRows);
    recordslist->setSelectionMode(QAbstractItemView::ExtendedSelection);
    viewer = new TAlarmViewer(split);
    // The details read in the desktop's own font.
    viewer->document()->setDefaultFont(font());
    setCentralWidget(split);
    connect(recordslist, &QTableWidget::itemSelectionChanged, this, &TTasksWindow::recordslistClick);
    connect(recordslist, &QTableWidget::cellDoubleClicked, this, [this] { EditTaskClick(); });

    // The viewer gets a third of the restored height but at most 206 pixels: a height of 600 gives
    // 400 to the grid and 200 to the viewer, 900 gives 694 and 206. The place has to be restored
    // first, as the split depends on it.
    const int height = RestoreModuleWindow(this, 1);
    split->setSizes({qMax(1, height - qMin(206, height / 3)), qMin(206, height / 3)});
    ajustaColumnas();
}

TTasksWindow::~TTasksWindow() = default;

// An empty list still shows one blank row, which can be current; the check against the list size
// turns it into -1 so that callers never index an empty list.
int TTasksWindow::CurrentEntry() const {
    const int row = recordslist->currentRow();
    return row >= 0 && row < static_cast<int>(FLogic->tareas.size()) ? row : -1;
}

// Rebuilds the grid from the list and clears the viewer. The grid's signals are blocked meanwhile,
// so recordslistClick does not run by itself; callers that want the details back call it
// afterwards.
void TTasksWindow::displayrecords() {
    viewer->clear();
    const auto& list = FLogic->tareas;
    const int current = recordslist->currentRow();
    const QSignalBlocker block(recordslist);
    recordslist->setRowCount(list.empty() ? 1 : static_cast<int>(list.size()));
    recordslist->clearContents();
    const rtl::TDateTime now = FClock.Now();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const QStringList cells = TTasksLogic::GridRow(list[i], now);
        for (int c = 0; c < 3; ++c) recordslist->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    // Keeps the current row where it can and pulls it back when the list got shorter: with row 4
    // current and three entries left, row 2 is chosen. No current row (-1) becomes row 0.
    if (!list.empty()) recordslist->setCurrentCell(qBound(0, current, static_cast<int>(list.size()) - 1), 0);
}

void TTasksWindow::recordslistClick() {
    const int i = CurrentEntry();
    if (i < 0) return;
    viewer->setHtml(TTasksLogic::DetailsHtml(FLogic->tareas[i], FClock.Now()));
}

void TTasksWindow::SelectEntry(int index) {
    if (index < 0 || index >= static_cast<int>(FLogic->tareas.size())) return;
    recordslist->setCurrentCell(index, 0);
    // Called directly because choosing the row that is already selected emits no selection change,
    // and the details would stay as they were.
    recordslistClick();
}

void TTasksWindow::newTaskbtnClick() {
    TTaskDialog dialog(QStringLiteral("New Task"), this);
    dialog.init(TTasksLogic::NewTaskDefaults(FClock.Now()));
    if (dialog.exec() != QDialog::Accepted) return;
    TMyTareas task;
    dialog.loadTarea(task);
    FLogic->Append(task);
    displayrecords();
    recordslistClick();
    FLogic->saverecords();
    // Brings the window up if it was hidden when the command was called.
    show();
}

void TTasksWindow::timerbtnClick() {
    TTimerDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    TMyTareas timer;
    // The clock is read after the dialog has closed, so the time spent filling it in does not
    // count against the timer.
    dialog.loadTarea(timer, FClock.Now());
    FLogic->Append(timer);
    displayrecords();
    recordslistClick();
    FLogic->saverecords();
}

void TTasksWindow::EditTaskClick() {
    // With nothing to edit, the command becomes New Task; a double click on the blank row of an
    // empty list thus starts the first entry.
    if (FLogic->tareas.empty()) return newTaskbtnClick();
    const int i = CurrentEntry();
    if (i < 0) return;
    // A non-zero timer field marks a timer, which the task dialog has no fields for.
    if (FLogic->tareas[i].timer != 0) {
        notebook::Prompter().Inform(QStringLiteral("Timers cannnot be edited, only created or deleted!"));
        return;
    }
    TTaskDialog dialog(QStringLiteral("Edit Task"), this);
    dialog.init(FLogic->tareas[i]);
    if (dialog.exec() != QDialog::Accepted) return;
    TMyTareas task;
    dialog.loadTarea(task);
    FLogic->Replace(i, task);
    displayrecords();
    recordslistClick();
    FLogic->saverecords();
}

void TTasksWindow::cloneTaskClick() {
    const int i = CurrentEntry();
    if (i < 0) return;
    if (FLogic->tareas[i].timer != 0) {
        notebook::Prompter().Inform(QStringLiteral("Timers cannnot be cloned, only created or deleted!"));
        return;
    }
    TTaskDialog dialog(QStringLiteral("Edit Cloned Task"), this);
    // The source entry merely fills the dialog; the result is appended as a separate task, and
    // Cancel adds nothing.
    dialog.init(FLogic->tareas[i]);
    if (dialog.exec() != QDialog::Accepted) return;
    TMyTareas task;
    dialog.loadTarea(task);
    FLogic->Append(task);
    // Marks the list as changed instead of writing it here; the save follows when the window is
    // minimized or closed.
    FLogic->changed = true;
    displayrecords();
    recordslistClick();
}

void TTasksWindow::delTaskClick() {
    if (FLogic->tareas.empty()) return;
    if (!notebook::Prompter().Confirm(QStringLiteral("Do you want to delete the selected tasks?"))) return;
    // The selection lists cells, three for each full row. The set folds them into one number per
    // row, in ascending order: rows 4 and 1 selected arrive as six indexes and leave as 1, 4. With
    // nothing selected, the current entry is taken.
    std::set<int> rows;
    for (const QModelIndex& index : recordslist->selectionModel()->selectedIndexes()) rows.insert(index.row());
    if (rows.empty() && CurrentEntry() >= 0) rows.insert(CurrentEntry());
    FLogic->DeleteEntries(std::vector<int>(rows.begin(), rows.end()));
    displayrecords();
    FLogic->saverecords();
}

void TTasksWindow::clearAllTasksClick() {
    if (FLogic->tareas.empty()) return;
    if (!notebook::Prompter().Confirm(QStringLiteral("Do you want to delete all tasks?"))) return;
    FLogic->DeleteAll();
    displayrecords();
}

void TTasksWindow::ChangePasswordClick() { FLogic->ChangePassword(FHost); }

void TTasksWindow::ToolButton1Click() { FHost.ShowPreferences(2); }

void TTasksWindow::StoreGeometry() {
    // The 1 must match the number given to RestoreModuleWindow in the constructor, or the stored
    // place is not found again.
    StoreModuleWindow(this, 1);
}

// Saves and stores the place first, so both happen whichever way the close ends. Unless terminar
// is set, the minclose preference turns closing into minimizing: the event is ignored and the
// window lives on.
void TTasksWindow::closeEvent(QCloseEvent* event) {
    if (FLogic->changed) FLogic->saverecords();
    StoreGeometry();
    if (terminar || !notebook::AppPrefs.minclose) {
        event->accept();
        return;
    }
    event->ignore();
    showMinimized();
}

void TTasksWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The base class handles the event first. The event type alone is not enough, since maximizing
    // and restoring send it too.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && FLogic->changed) FLogic->saverecords();
}

void TTasksWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    ajustaColumnas();
}

void TTasksWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Redraws on each show because the countdowns are relative to the present moment and have aged
    // while the window was hidden.
    displayrecords();
    recordslistClick();
}

void TTasksWindow::ajustaColumnas() {
    // A width of 640 gives a share of 150. If the captions need 190 and 100, the time columns get
    // 190 and 150 and the subject the remaining 260. Below a width of 44 the share is zero or less
    // and the columns stay as they are.
    const int w = (width() - 40) / 4;
    if (w <= 0) return;
    // The time columns at least as wide as their captions; the subject takes the rest.
    const QFontMetrics fm = recordslist->horizontalHeader()->fontMetrics();
    auto caption = [&](int c) { return fm.horizontalAdvance(recordslist->horizontalHeaderItem(c)->text()) + 2 * fm.height(); };
    const int c1 = std::max(w, caption(1)), c2 = std::max(w, caption(2));
    // The subject never falls below one share, so in a narrow window with long captions the
    // columns together can exceed the grid and it scrolls sideways.
    recordslist->setColumnWidth(0, std::max(w, width() - 40 - c1 - c2));
    recordslist->setColumnWidth(1, c1);
    recordslist->setColumnWidth(2, c2);
}

}  // namespace organizer
