#include "notebook/logic/OrganizerServices.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace notebook;
using namespace testsupport;

namespace {

struct TModules {
    bool PasswordManager, Calendar, Contacts, Tasks;
};

// A backup saves what the password manager and the tasks hold and closes the two
// database modules for good; windows that are not open are left alone.
TEST(OrganizerServices, BackupSavesTheRecordModulesAndClosesTheDatabaseModules) {
    const struct {
        TModules Open;
        Log Expected;
    } cases[] = {
        {{false, false, false, false}, {}},
        {{true, true, true, true},
         {"PasswordManagerSave", "CalendarTerminate", "CloseCalendar", "CloseContacts", "TasksSaveRecords"}},
        {{false, false, true, true}, {"CloseContacts", "TasksSaveRecords"}},
    };
    for (const auto& c : cases) {
        Log log;
        TRecordingOrganizer o(log);
        o.PasswordManagerOpen = c.Open.PasswordManager;
        o.CalendarOpen = c.Open.Calendar;
        o.ContactsOpen = c.Open.Contacts;
        o.TasksOpen = c.Open.Tasks;
        SaveModulesForBackup(o);
        EXPECT_EQ(log, c.Expected);
    }
}

// Before a restore every module window closes, the tasks saving first; the answer
// says whether they all went (a window that stays open stops the restore).
TEST(OrganizerServices, RestoreClosesEveryModuleWindowAndSaysWhetherAllWent) {
    Log log;
    TRecordingOrganizer o(log);
    o.PasswordManagerOpen = o.CalendarOpen = o.ContactsOpen = o.TasksOpen = true;
    // The recording organizer keeps its windows "open": the answer must say so.
    EXPECT_FALSE(CloseModulesForRestore(o));
    EXPECT_EQ(log, (Log{"ClosePasswordManager", "CalendarTerminate", "CloseCalendar", "CloseContacts",
                        "TasksSaveRecords", "TasksTerminate", "CloseTasks"}));

    Log none;
    TRecordingOrganizer closed(none);
    EXPECT_TRUE(CloseModulesForRestore(closed));
    EXPECT_TRUE(none.empty());
}

}  // namespace
