/*
 * Opens, closes and saves the four organizer modules and feeds their alarms into one shared alarm
 * window. Each opening goes through the same stages: raise an existing window, check the folder,
 * unlock, load, and set the window pointer after loading succeeded. The pointers are QPointers
 * that clear themselves when a window is deleted, so the other methods test them and do nothing,
 * or return an empty value, for a closed module.
 */
#include "organizer/Organizer.h"

#include <QApplication>
#include <QTableWidget>
#include <QTimer>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "organizer/logic/OrganizerHost.h"

namespace organizer {

namespace {

// A module window closed for good is deleted at once, not at the event loop's
// next turn: whoever closed it (a restore, a password change, the trash) asks
// straight afterwards whether it is still open, and its files must be at rest
// by then. A window that only minimised itself stays.
template <class TWindow>
void CloseForGood(QPointer<TWindow>& window) {
    // close returns false when the window refuses, and it is then kept. Deleting here also clears
    // the QPointer.
    if (window && window->close()) delete window.data();
}

}  // namespace

TOrganizer::TOrganizer(IOrganizerHost& host, const IClock& clock, std::unique_ptr<IAlarmPlayer> player)
    : FHost(host), FClock(clock), FPlayer(std::move(player)) {}

// Saves and deletes whatever is still open, in the body so that the alarm window and the other
// members still exist meanwhile. Tasks are saved if changed, passwords in any case.
TOrganizer::~TOrganizer() {
    if (FTasks) {
        if (FTasks->Logic().changed) FTasks->saverecords();
        FTasks->terminar = true;
        delete FTasks.data();
    }
    if (FPasswords) {
        FPasswords->Save1Click();
        delete FPasswords.data();
    }
    if (FCalendar) {
        // The timer stops before the module closes, so no alarm tick can reach a closed calendar.
        FCalendar->Alarm->stop();
        FCalendar->Logic().CloseModule();
        delete FCalendar.data();
    }
    if (FContacts) {
        FContacts->close();
        delete FContacts.data();
    }
}

// Creates the window on first need and keeps it for the organizer's lifetime. FPlayer is moved
// into it, so a second window would have no sound.
void TOrganizer::CreateAlarmWindow() {
    if (FAlarm) return;
    FAlarm = std::make_unique<TAlarmWindow>(std::move(FPlayer), FClock, [this](const TAlarmLink& l) { FollowLink(l); });
}

void TOrganizer::FollowLink(const TAlarmLink& link) {
    // Links outlive what they point at: a closed window or a changed list does nothing.
    if (link.Kind == TAlarmLink::Calendar && FCalendar) {
        // A calendar link opens the day view through todaybtnClick and does not use Index, unlike
        // a task link.
        FCalendar->showNormal();
        FCalendar->SelectView(TCalendarView::Day);
        FCalendar->todaybtnClick();
        FCalendar->show();
        return;
    }
    // A calendar link whose window is closed also ends here.
    if (link.Kind != TAlarmLink::Task || !FTasks) return;
    FTasks->showNormal();
    FTasks->raise();
    FTasks->SelectEntry(link.Index);
}

// Scans the loaded tasks, so alarms need a tasks window to exist, though it may be hidden. The
// alarm window is created before the loop because FAlarm is null until then.
void TOrganizer::AlarmTimerTick() {
    if (!FTasks || FTasks->tareas().empty()) return;
    const TTaskAlarmScan scan = ScanTaskAlarms(FTasks->tareas(), FClock.Now(), FHost.AlarmKeys());
    if (!scan.Notices.empty()) CreateAlarmWindow();
    for (const TAlarmNotice& n : scan.Notices)
        FAlarm->nueva(n.Hour, n.Minute, n.TaskNumber, TAlarmHistory::kTask, n.RepeatingTimer, QStringLiteral("Alarms"),
                      n.Text);
    // Running timers change what the list shows, so it is redrawn on each tick, but not while
    // hidden.
    if (scan.AnyTimer && FTasks->isVisible()) {
        FTasks->displayrecords();
        FTasks->recordslistClick();
    }
}

// With show false the tasks are loaded into a hidden window, which is enough for AlarmTimerTick to
// work.
void TOrganizer::OpenTasks(bool show) {
    if (FTasks) {
        FTasks->showNormal();
        FTasks->raise();
        return;
    }
    const QString folder = notebook::AppPrefs.ToDoFolder;
    if (folder.isEmpty()) return;
    QString password;
    if (!UnlockTasks(folder, FHost, password)) return;
    auto logic = std::make_unique<TTasksLogic>(folder, password, notebook::Prompter());
    // Override cursors stack, so each set needs exactly one restore on every path.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool loaded = logic->loadrecords();
    QApplication::restoreOverrideCursor();
    if (!loaded) return;  // warned; the file stays as it is and nothing is opened
    FTasks = new TTasksWindow(std::move(logic), FHost, FClock);
    FTasks->displayrecords();
    if (show) FTasks->show();
}

void TOrganizer::SetTasksTerminate(bool value) {
    if (FTasks) FTasks->terminar = value;
}

void TOrganizer::CloseTasksWindow() { CloseForGood(FTasks); }

void TOrganizer::TasksSaveRecords() {
    if (FTasks) FTasks->saverecords();
}

void TOrganizer::OpenPasswordManager() {
    if (FPasswords) {
        FPasswords->showNormal();
        FPasswords->raise();
        return;
    }
    const QString folder = notebook::AppPrefs.PassFolder;
    if (folder.isEmpty()) return;
    // The password is held in a member, not a local as in the other modules, so it is still there
    // when the manager is opened again.
    if (!UnlockPasswordManager(folder, FHost, notebook::Prompter(), FMasterPassword)) return;
    auto logic = std::make_unique<TPasswordManagerLogic>(folder, FMasterPassword, notebook::Prompter());
    if (!logic->loadall()) return;  // warned; the files stay as they are and nothing is opened
    FPasswords = new TPasswordManagerWindow(std::move(logic), FHost);
    FPasswords->show();
}

void TOrganizer::ClosePasswordManagerWindow() { CloseForGood(FPasswords); }

void TOrganizer::PasswordManagerSave() {
    if (FPasswords) FPasswords->Save1Click();
}

void TOrganizer::OpenContacts() {
    if (FContacts) {
        FContacts->showNormal();
        FContacts->raise();
        return;
    }
    const QString folder = notebook::AppPrefs.ContactsFolder;
    if (folder.isEmpty()) return;
    // The factory is installed from outside; without one there is no database to open, so this is
    // checked before asking for a password.
    if (!FContactsStore) {
        notebook::Prompter().Warn(
            QStringLiteral("The Contacts cannot be opened: this build has no store for the contacts database."));
        return;
    }
    QString password;
    if (!UnlockContacts(folder, FHost, password)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* window = new TContactsWindow(FContactsStore(), folder, password, FHost);
    // Stays false if OpenDatabase or loadgroups throws, so a failure by exception and one by
    // return value share the cleanup below.
    bool opened = false;
    try {
        window->OpenDatabase();
        opened = window->loadgroups();  // warns when the group list cannot be read
    } catch (const rtl::Exception& e) {
        // The normal pointer returns while the message is shown; the wait cursor is then set again
        // to balance the restore after the block.
        QApplication::restoreOverrideCursor();
        notebook::Prompter().Warn(QString::fromUtf8(e.what()));
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    QApplication::restoreOverrideCursor();
    if (!opened) {
        delete window;  // nothing was saved: the files stay as they are
        return;
    }
    // Assigned after loading, so ContactsWindowOpen does not report a window that failed to open.
    FContacts = window;
    FContacts->show();
}

// Unlike CloseForGood, this deletes the window whatever close returns.
void TOrganizer::CloseContactsWindow() {
    if (!FContacts) return;
    FContacts->close();  // saves the groups and closes the database
    delete FContacts.data();  // gone now, not at the next turn of the event loop
}

QString TOrganizer::ContactsPassword() const { return FContacts ? FContacts->Logic().Password() : QString(); }

QString TOrganizer::TasksPassword() const { return FTasks ? FTasks->Logic().Password() : QString(); }

}  // namespace organizer

namespace organizer {

void TOrganizer::OpenCalendar() {
    if (FCalendar) {
        FCalendar->showNormal();
        FCalendar->raise();
        return;
    }
    const QString folder = notebook::AppPrefs.AgendaFolder;
    // A missing store factory ends the opening silently here, whereas the contacts warn.
    if (folder.isEmpty() || !FCalendarStores) return;
    QString password;
    if (!UnlockCalendar(folder, FHost, password)) return;
    auto logic = std::make_unique<TCalendarLogic>(folder, password, FCalendarStores(), notebook::Prompter(), FClock);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        logic->OpenDatabase();
    } catch (const ECalendarStoreError& e) {
        QApplication::restoreOverrideCursor();
        notebook::Prompter().Warn(QString::fromUtf8(e.what()));
        // Returning destroys logic, as no window has taken it over yet.
        return;
    }
    if (!logic->loadrecords()) {  // warned; the file stays as it is and nothing is opened
        // The database is already open at this point, so it is closed before logic goes.
        logic->Store().Close();
        QApplication::restoreOverrideCursor();
        return;
    }
    // The callback captures this, so the calendar must not outlive the organizer; the destructor
    // deletes it. CreateAlarmWindow comes first because FAlarm may still be null.
    FCalendar = new TCalendarWindow(std::move(logic), FHost, [this](const TCalendarAlarmMessage& m) {
        CreateAlarmWindow();
        FAlarm->nueva(m.Hour, m.Minute, 0, TAlarmHistory::kCalendar, false, QStringLiteral("Alarms"), m.Text);
    });
    FCalendar->show();
    FCalendar->showYM();
    // Alarms are brought up to date before the timer starts, so the first tick works on current
    // data.
    FCalendar->Logic().ActualizaAlarmas();
    FCalendar->Alarm->start();
    QApplication::restoreOverrideCursor();
}

void TOrganizer::SetCalendarTerminate(bool value) {
    if (FCalendar) FCalendar->terminar = value;
}

void TOrganizer::CloseCalendarWindow() { CloseForGood(FCalendar); }

// A closed calendar counts as unchanged.
bool TOrganizer::CalendarChanged() const { return FCalendar && FCalendar->Logic().changed; }

void TOrganizer::SetCalendarChanged(bool value) {
    if (FCalendar) FCalendar->Logic().changed = value;
}

void TOrganizer::CalendarShowYM() {
    if (FCalendar) FCalendar->showYM();
}

QString TOrganizer::CalendarPassword() const { return FCalendar ? FCalendar->Logic().Password() : QString(); }

}  // namespace organizer
