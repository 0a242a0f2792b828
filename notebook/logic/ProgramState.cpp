/*
 * Defines the settings, open item and session data that the whole program shares, with one
 * function to fill the calendar name tables and one to put everything back to its initial state.
 * The name tables hold empty strings until FillNameTables has run.
 */
#include "notebook/logic/ProgramState.h"

namespace notebook {

TPreferences AppPrefs;
std::array<TFontPref, 6> FontPrefs;
std::vector<TMyNota> CalendarNotes;
bool OverwriteAll = false;
// Null when there is no list, so test the pointer before use, as ClearPasswords does.
std::unique_ptr<QStringList> SessionPasswords;
std::unique_ptr<QStringList> OpenedTempFiles;
TActualFolder ActualFolder;
std::array<QString, 13> ShortMonthNames;
std::array<QString, 13> LongMonthNames;
std::array<QString, 8> ShortDayNames;
std::array<QString, 8> LongDayNames;

QString SettingsFileName;
QString LastFolder;
bool FirstRun = false;
QString LastPictureFolder;

void FillNameTables() {
    // The short names of March to July are deliberately the full names.
    static const char* const kShortMonths[12] = {"Jan", "Feb", "March", "April", "May", "June",
                                                 "July", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const kLongMonths[12] = {"January", "February", "March", "April", "May", "June", "July",
                                                "August", "September", "October", "November", "December"};
    static const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
    // The global tables count from 1 and the literals from 0, so index 1 is January or Sunday and
    // index 0 stays empty.
    for (int i = 1; i <= 12; ++i) {
        ShortMonthNames[i] = QString::fromLatin1(kShortMonths[i - 1]);
        LongMonthNames[i] = QString::fromLatin1(kLongMonths[i - 1]);
    }
    for (int i = 1; i <= 7; ++i) {
        ShortDayNames[i] = QString::fromLatin1(kShortDays[i - 1]);
        LongDayNames[i] = QString::fromLatin1(kLongDays[i - 1]);
    }
}

// This also empties the name tables, so FillNameTables must run again before names are needed. The
// organizer set by SetOrganizer is not touched.
void ResetGlobals() {
    AppPrefs = TPreferences{};
    FontPrefs = {};
    CalendarNotes.clear();
    OverwriteAll = false;
    SessionPasswords.reset();
    OpenedTempFiles.reset();
    ActualFolder = TActualFolder{};
    ShortMonthNames = {};
    LongMonthNames = {};
    ShortDayNames = {};
    LongDayNames = {};
    SettingsFileName.clear();
    LastFolder.clear();
    FirstRun = false;
    LastPictureFolder.clear();
}

}  // namespace notebook
