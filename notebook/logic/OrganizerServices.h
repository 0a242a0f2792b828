#pragma once
// What the notebook uses of the four organizer modules (calendar, tasks and
// timers, contacts, password manager) and of the alarm window. The organizer
// implements IOrganizer; until it is plugged in, TNullOrganizer stands in: it
// opens nothing, reports every window closed and keeps no state.
// TInstalledOrganizer forwards each call to the organizer installed at the time.
//
// The window references of the modules live behind this interface: each
// "...WindowOpen" answers whether the module's window currently exists.

#include <QString>

namespace notebook {

class IOrganizer {
public:
    virtual ~IOrganizer() = default;

    // The hidden alarm window, created once right after the main window.
    virtual void CreateAlarmWindow() = 0;
    // One tick of the main window's 30-second task-alarm timer.
    virtual void AlarmTimerTick() = 0;

    // Openers: unlock the module (asking for its password when needed) and create
    // its window; a wrong or cancelled password opens nothing. An existing window
    // is restored and shown instead.
    virtual void OpenTasks(bool show) = 0;
    // The main window owns the first-use password dialog of both.
    virtual void OpenCalendar() = 0;
    virtual void OpenContacts() = 0;
    virtual void OpenPasswordManager() = 0;
    // Name (without folder) of the tasks records file in AppPrefs.ToDoFolder; its
    // existence tells the start-up that the tasks module has been used.
    virtual QString TasksRecordsFile() const = 0;

    virtual bool PasswordManagerWindowOpen() const = 0;
    virtual bool CalendarWindowOpen() const = 0;
    virtual bool ContactsWindowOpen() const = 0;
    virtual bool TasksWindowOpen() const = 0;

    // Closing. The password manager saves itself and writes the settings; the
    // calendar and tasks windows close for good only with their terminate flag
    // set (else they minimise); contacts always close.
    virtual void ClosePasswordManagerWindow() = 0;
    virtual void SetCalendarTerminate(bool value) = 0;
    virtual void CloseCalendarWindow() = 0;
    virtual void SetTasksTerminate(bool value) = 0;
    virtual void CloseTasksWindow() = 0;
    virtual void CloseContactsWindow() = 0;

    // The calendar's repeating events differ from their records file.
    virtual bool CalendarChanged() const = 0;
    virtual void SetCalendarChanged(bool value) = 0;
    // Redraws the calendar's current view from the current settings and data.
    virtual void CalendarShowYM() = 0;
    // Writes the task records (the window stays open).
    virtual void TasksSaveRecords() = 0;
    // Writes the password manager's records and groups when changed.
    virtual void PasswordManagerSave() = 0;

    // The password each module was unlocked with (the built-in pass phrase when it
    // has no user password); empty when the module is not open.
    virtual QString CalendarPassword() const = 0;
    virtual QString ContactsPassword() const = 0;
    virtual QString TasksPassword() const = 0;
};

class TNullOrganizer : public IOrganizer {
public:
    void CreateAlarmWindow() override {}
    void AlarmTimerTick() override {}
    void OpenTasks(bool) override {}
    void OpenCalendar() override {}
    void OpenContacts() override {}
    void OpenPasswordManager() override {}
    QString TasksRecordsFile() const override { return QString(); }
    bool PasswordManagerWindowOpen() const override { return false; }
    bool CalendarWindowOpen() const override { return false; }
    bool ContactsWindowOpen() const override { return false; }
    bool TasksWindowOpen() const override { return false; }
    void ClosePasswordManagerWindow() override {}
    void SetCalendarTerminate(bool) override {}
    void CloseCalendarWindow() override {}
    void SetTasksTerminate(bool) override {}
    void CloseTasksWindow() override {}
    void CloseContactsWindow() override {}
    bool CalendarChanged() const override { return false; }
    void SetCalendarChanged(bool) override {}
    void CalendarShowYM() override {}
    void TasksSaveRecords() override {}
    void PasswordManagerSave() override {}
    QString CalendarPassword() const override { return QString(); }
    QString ContactsPassword() const override { return QString(); }
    QString TasksPassword() const override { return QString(); }
};

// Calls whichever organizer is installed (SetOrganizer) at the moment of each
// call. The organizer is installed after the main window exists (it needs the
// window as its host), so the window's logic holds this forwarder rather than
// the stand-in it would find at construction.
class TInstalledOrganizer : public IOrganizer {
public:
    void CreateAlarmWindow() override;
    void AlarmTimerTick() override;
    void OpenTasks(bool show) override;
    void OpenCalendar() override;
    void OpenContacts() override;
    void OpenPasswordManager() override;
    QString TasksRecordsFile() const override;
    bool PasswordManagerWindowOpen() const override;
    bool CalendarWindowOpen() const override;
    bool ContactsWindowOpen() const override;
    bool TasksWindowOpen() const override;
    void ClosePasswordManagerWindow() override;
    void SetCalendarTerminate(bool value) override;
    void CloseCalendarWindow() override;
    void SetTasksTerminate(bool value) override;
    void CloseTasksWindow() override;
    void CloseContactsWindow() override;
    bool CalendarChanged() const override;
    void SetCalendarChanged(bool value) override;
    void CalendarShowYM() override;
    void TasksSaveRecords() override;
    void PasswordManagerSave() override;
    QString CalendarPassword() const override;
    QString ContactsPassword() const override;
    QString TasksPassword() const override;
};

// Before a backup: the password manager and the tasks write what they hold, and the
// calendar and the contacts close for good, so their database files are at rest.
void SaveModulesForBackup(IOrganizer& organizer);
// Before a restore replaces the notebook: every module window closes (the tasks
// save first), so none writes over the restored files later. True when all are closed.
bool CloseModulesForRestore(IOrganizer& organizer);

// The organizer the program uses; a TNullOrganizer until SetOrganizer is called.
// The caller of SetOrganizer keeps ownership; nullptr restores the stand-in.
IOrganizer& Organizer();
void SetOrganizer(IOrganizer* organizer);

}  // namespace notebook
