#pragma once
// TOrganizer: the organizer as the notebook sees it (notebook::IOrganizer). It
// owns the alarm window, opens the tasks module and runs the main window's
// task-alarm tick, and opens the password manager, the contacts and the calendar. The
// contacts and the calendar open only once a store for their database is installed
// (SetContactsStoreFactory, SetCalendarStoreFactory).
//
// The program entry makes one, installs it with notebook::SetOrganizer and
// keeps it alive for the whole run; the host, player and clock it is given
// must outlive it.

#include <QPointer>

#include <functional>
#include <memory>

#include "notebook/logic/OrganizerServices.h"
#include "organizer/ContactsWindow.h"
#include "organizer/TasksWindow.h"
#include "organizer/PasswordManagerWindow.h"
#include "organizer/CalendarWindow.h"
#include "organizer/AlarmWindow.h"

namespace organizer {

class IOrganizerHost;

class TOrganizer : public notebook::TNullOrganizer {
public:
    // player: the sound of the alarm window (null: silent).
    TOrganizer(IOrganizerHost& host, const IClock& clock, std::unique_ptr<IAlarmPlayer> player);
    ~TOrganizer() override;
    TOrganizer(const TOrganizer&) = delete;
    TOrganizer& operator=(const TOrganizer&) = delete;

    void CreateAlarmWindow() override;
    void AlarmTimerTick() override;
    void OpenTasks(bool show) override;
    QString TasksRecordsFile() const override { return QString::fromLatin1(kTasksFileName); }
    bool TasksWindowOpen() const override { return !FTasks.isNull(); }
    void SetTasksTerminate(bool value) override;
    void CloseTasksWindow() override;
    void TasksSaveRecords() override;
    QString TasksPassword() const override;

    void OpenPasswordManager() override;
    bool PasswordManagerWindowOpen() const override { return !FPasswords.isNull(); }
    void ClosePasswordManagerWindow() override;
    void PasswordManagerSave() override;

    // The database of the calendar: the engine's in the program, memory in tests.
    void SetCalendarStoreFactory(TCalendarStoreFactory factory) { FCalendarStores = std::move(factory); }
    void OpenCalendar() override;
    bool CalendarWindowOpen() const override { return !FCalendar.isNull(); }
    void SetCalendarTerminate(bool value) override;
    void CloseCalendarWindow() override;
    bool CalendarChanged() const override;
    void SetCalendarChanged(bool value) override;
    void CalendarShowYM() override;
    QString CalendarPassword() const override;

    // Makes the store of the contacts database for each opening.
    using TContactsStoreFactory = std::function<std::unique_ptr<IContactsStore>()>;
    void SetContactsStoreFactory(TContactsStoreFactory factory) { FContactsStore = std::move(factory); }
    void OpenContacts() override;
    bool ContactsWindowOpen() const override { return !FContacts.isNull(); }
    void CloseContactsWindow() override;
    QString ContactsPassword() const override;

    TContactsWindow* ContactsWindow() const { return FContacts.data(); }
    TTasksWindow* TasksWindow() const { return FTasks.data(); }
    TCalendarWindow* CalendarWindow() const { return FCalendar.data(); }
    TPasswordManagerWindow* PasswordManagerWindow() const { return FPasswords.data(); }
    TAlarmWindow* AlarmWindow() const { return FAlarm.get(); }

private:
    void FollowLink(const TAlarmLink& link);
    IOrganizerHost& FHost;
    const IClock& FClock;
    std::unique_ptr<IAlarmPlayer> FPlayer;
    std::unique_ptr<TAlarmWindow> FAlarm;
    QPointer<TTasksWindow> FTasks;
    QPointer<TPasswordManagerWindow> FPasswords;
    QPointer<TCalendarWindow> FCalendar;
    TCalendarStoreFactory FCalendarStores;
    QString FMasterPassword;  // kept until the program ends
    QPointer<TContactsWindow> FContacts;
    TContactsStoreFactory FContactsStore;
};

}  // namespace organizer
