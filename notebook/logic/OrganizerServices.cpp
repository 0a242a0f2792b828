/*
 * Routes organizer calls to one installed implementation, and saves or closes the module windows
 * around a backup or a restore. Each TInstalledOrganizer method reads the shared pointer again, so
 * installing or removing an organizer takes effect at the next call. The backup and restore
 * functions take the organizer as a parameter instead and ask whether a window is open before they
 * act on it.
 */
#include "notebook/logic/OrganizerServices.h"

namespace notebook {

namespace {
TNullOrganizer gNullOrganizer;
IOrganizer* gOrganizer = nullptr;
}  // namespace

IOrganizer& Organizer() { return gOrganizer ? *gOrganizer : gNullOrganizer; }

// Only the address is kept. The owner must install nullptr or another organizer before destroying
// this one, or Organizer() returns a dangling reference.
void SetOrganizer(IOrganizer* organizer) { gOrganizer = organizer; }

// A TInstalledOrganizer must not itself be installed: Organizer() would return it and each call
// would recurse without end.
void TInstalledOrganizer::CreateAlarmWindow() { Organizer().CreateAlarmWindow(); }
void TInstalledOrganizer::AlarmTimerTick() { Organizer().AlarmTimerTick(); }
void TInstalledOrganizer::OpenTasks(bool show) { Organizer().OpenTasks(show); }
void TInstalledOrganizer::OpenCalendar() { Organizer().OpenCalendar(); }
void TInstalledOrganizer::OpenContacts() { Organizer().OpenContacts(); }
void TInstalledOrganizer::OpenPasswordManager() { Organizer().OpenPasswordManager(); }
QString TInstalledOrganizer::TasksRecordsFile() const { return Organizer().TasksRecordsFile(); }
bool TInstalledOrganizer::PasswordManagerWindowOpen() const { return Organizer().PasswordManagerWindowOpen(); }
bool TInstalledOrganizer::CalendarWindowOpen() const { return Organizer().CalendarWindowOpen(); }
bool TInstalledOrganizer::ContactsWindowOpen() const { return Organizer().ContactsWindowOpen(); }
bool TInstalledOrganizer::TasksWindowOpen() const { return Organizer().TasksWindowOpen(); }
void TInstalledOrganizer::ClosePasswordManagerWindow() { Organizer().ClosePasswordManagerWindow(); }
void TInstalledOrganizer::SetCalendarTerminate(bool value) { Organizer().SetCalendarTerminate(value); }
void TInstalledOrganizer::CloseCalendarWindow() { Organizer().CloseCalendarWindow(); }
void TInstalledOrganizer::SetTasksTerminate(bool value) { Organizer().SetTasksTerminate(value); }
void TInstalledOrganizer::CloseTasksWindow() { Organizer().CloseTasksWindow(); }
void TInstalledOrganizer::CloseContactsWindow() { Organizer().CloseContactsWindow(); }
bool TInstalledOrganizer::CalendarChanged() const { return Organizer().CalendarChanged(); }
void TInstalledOrganizer::SetCalendarChanged(bool value) { Organizer().SetCalendarChanged(value); }
void TInstalledOrganizer::CalendarShowYM() { Organizer().CalendarShowYM(); }
void TInstalledOrganizer::TasksSaveRecords() { Organizer().TasksSaveRecords(); }
void TInstalledOrganizer::PasswordManagerSave() { Organizer().PasswordManagerSave(); }
QString TInstalledOrganizer::CalendarPassword() const { return Organizer().CalendarPassword(); }
QString TInstalledOrganizer::ContactsPassword() const { return Organizer().ContactsPassword(); }
QString TInstalledOrganizer::TasksPassword() const { return Organizer().TasksPassword(); }

namespace {

// The terminate flag must be set before the close, because without it the calendar window only
// minimises. Contacts need no flag.
void CloseCalendarAndContacts(IOrganizer& o) {
    if (o.CalendarWindowOpen()) {
        o.SetCalendarTerminate(true);  // for good, as at shutdown
        o.CloseCalendarWindow();
    }
    if (o.ContactsWindowOpen()) o.CloseContactsWindow();
}

}  // namespace

void SaveModulesForBackup(IOrganizer& o) {
    if (o.PasswordManagerWindowOpen()) o.PasswordManagerSave();
    CloseCalendarAndContacts(o);
    if (o.TasksWindowOpen()) o.TasksSaveRecords();
}

bool CloseModulesForRestore(IOrganizer& o) {
    if (o.PasswordManagerWindowOpen()) o.ClosePasswordManagerWindow();
    CloseCalendarAndContacts(o);
    if (o.TasksWindowOpen()) {
        o.TasksSaveRecords();
        o.SetTasksTerminate(true);
        o.CloseTasksWindow();
    }
    // The windows are asked again, so one that stayed open yields false. With TNullOrganizer the
    // result is true at once.
    return !o.PasswordManagerWindowOpen() && !o.CalendarWindowOpen() && !o.ContactsWindowOpen() &&
           !o.TasksWindowOpen();
}

}  // namespace notebook
