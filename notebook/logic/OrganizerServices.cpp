#include "notebook/logic/OrganizerServices.h"

namespace notebook {

namespace {
TNullOrganizer gNullOrganizer;
IOrganizer* gOrganizer = nullptr;
}  // namespace

IOrganizer& Organizer() { return gOrganizer ? *gOrganizer : gNullOrganizer; }

void SetOrganizer(IOrganizer* organizer) { gOrganizer = organizer; }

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

}  // namespace notebook
