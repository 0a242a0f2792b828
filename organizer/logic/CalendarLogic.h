#pragma once
// The Calendar module without its window: unlocking, the database of single
// events (through ICalendarStore), the repeating events (notebook::CalendarNotes)
// and their record file, finding, storing and deleting events by day and slot,
// the password change, today's alarms and the clearing of old or all events.
// The window (organizer/CalendarWindow.h) owns one TCalendarLogic; the page
// generation is TCalendarViews (CalendarViews.h).
//
// A repeating-events file that exists but does not decrypt or parse is never
// taken for an empty list: loadrecords refuses it and the module stays closed.
// The list is emptied when the module closes and when the file is missing, so
// rules of a cleared calendar never come back. The password change re-encrypts
// the database first and rewrites the files only once that succeeded.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "notebook/logic/ProgramState.h"
#include "organizer/logic/CalendarStore.h"
#include "organizer/logic/Clock.h"
#include "platform/rtl/DateUtils.h"

namespace notebook {
class IPrompter;
}

namespace organizer {

class IOrganizerHost;

// The fixed names of the calendar's files in its folder: part of the on-disk format.
inline constexpr const char* kCalendarDatabaseFileName = "agenda_db_Vq3LmX8pTz";      // 20 characters
inline constexpr const char* kCalendarRulesFileName = "repeats_Hk2WqJ7nB4xYcE9R";     // 24 characters

using notebook::TMyNota;

// One alarm of today.
struct TAlarm {
    int Hour = 0;
    int Minute = 0;
    int alarma = 0;  // minutes before the start; the sign is ignored
    QString texto;   // trimmed
};

// The calendar's alarms of one minute, as one message for the alarm window.
struct TCalendarAlarmMessage {
    int Hour = 0;
    int Minute = 0;
    QString Text;  // empty: nothing is due
};

// The editor's answer (TEventDialog run modally): OK stores, Abort deletes (also after Cut).
enum class TEventEditResult { Ok, Abort, Cancel };
class ICalendarEventEditor {
public:
    virtual ~ICalendarEventEditor() = default;
    // Shows the event of a slot with the day's start slots; result is the event as edited.
    virtual TEventEditResult Edit(const TMyNota& nota, const QStringList& dayTimes, TMyNota& result) = 0;
};

// What "Clear Events..." was asked to do.
struct TClearRequest {
    bool All = false;             // "Clear All Events"; else "Clear Events previous to" Date
    bool OnlyRepetitive = false;  // "Only Repetitive Events"
    rtl::TDateTime Date = 0;
};

// The progress panel of the password change and of the compacting.
struct TCalendarProgressHooks {
    std::function<void()> Before;
    TCalendarProgress Progress;
    std::function<void()> After;
};

// The check-file steps of opening: TryCalendarPassword answers from the built-in
// pass phrase or an entered password; UnlockCalendar runs the whole flow (asking
// with kind 4, the first-use choice with kind 6, the check file, the entered
// passwords). False ends the opening without a message.
bool TryCalendarPassword(const QString& folder, QString& password);
bool UnlockCalendar(const QString& folder, IOrganizerHost& host, QString& password);

class TCalendarLogic {
public:
    // folder: the calendar folder with a trailing "/"; password: the module's.
    TCalendarLogic(QString folder, QString password, std::unique_ptr<ICalendarStore> store,
                   notebook::IPrompter& prompter, const IClock& clock);
    ~TCalendarLogic();
    TCalendarLogic(const TCalendarLogic&) = delete;
    TCalendarLogic& operator=(const TCalendarLogic&) = delete;

    static QString DatabaseFileName(const QString& folder) { return folder + QLatin1String(kCalendarDatabaseFileName); }
    static QString RulesFileName(const QString& folder) { return folder + QLatin1String(kCalendarRulesFileName); }
    QString RulesFileName() const { return RulesFileName(FFolder); }
    const QString& Password() const { return FPassword; }
    bool HasUserPassword() const;
    ICalendarStore& Store() { return *FStore; }
    const ICalendarStore& Store() const { return *FStore; }
    const IClock& Clock() const { return FClock; }

    bool changed = false;  // CalendarNotes differs from the rules file
    TCalendarProgressHooks ProgressHooks;

    // Opens the database: encrypted with craRijndael_256 under the password
    // only when the module has a user password. Raises ECalendarStoreError.
    void OpenDatabase();
    // Saves the rules when changed, closes the database and empties CalendarNotes.
    void CloseModule();

    // Reads the rules file into CalendarNotes; a missing file empties the list.
    // False (warned; list and file untouched) when it cannot be read or parsed.
    bool loadrecords();
    // Writes CalendarNotes, or shreds the file when the list is empty. False
    // (warned, changed stays set) when encryption or writing failed.
    bool saverecords();

    // The event shown in a slot: a rule occurring there wins over a table row;
    // a free slot leaves Note empty (repite -1, indice -1).
    void getnote(int hour, int minute, TMyNota& nota, rtl::TDateTime date) const;
    // The first rule of CalendarNotes occurring at date in that slot, indice set.
    bool getVirtualnote(int hour, int minute, TMyNota& nota, rtl::TDateTime date) const;
    static void loadnote(const TCalendarRow& row, TMyNota& nota);
    static TCalendarRow RowOf(const TMyNota& nota);
    // Removes the row of nota's Day, Hour and Min; false when there is none.
    bool DeleteNote(const TMyNota& nota);
    // Stores an edited event: a single event in the table at once, a rule in
    // CalendarNotes (appended when indice is -1; changed set). Always true.
    bool Setnote(TMyNota& nota);
    // The start slots of date's rows as "hhmm", sorted.
    QStringList getDayTimes(rtl::TDateTime date) const;

    // A click on a slot: getnote, a new event for a free slot, the editor, then
    // store or delete. True when something may have changed (render again).
    bool EditSlot(rtl::TDateTime date, int hour, int minute, ICalendarEventEditor& editor);

    // "Change Password...": the database is re-encrypted first (a user password
    // always gets craRijndael_256), then the rules and the check file are
    // rewritten. A failure at any step puts back what was changed and warns.
    bool ChangePassword(IOrganizerHost& host);

    // Today's alarms.
    std::vector<TAlarm> alarmas;
    rtl::TDateTime alarmsDate = 0;
    QStringList alholder;  // keys of the alarms shown while the window lives
    void ActualizaAlarmas();
    void AddAlarm(int hour, int minute, int minutes, const QString& text);
    // One 30-second tick: rebuilds the list on a new day, then collects the
    // alarms due this minute (each key once).
    TCalendarAlarmMessage AlarmTimer();

    // "Clear Events...": removes old or all events, saves the rules and
    // compacts the database (not for only-repeating clearing).
    bool ClearEvents(const TClearRequest& request);

private:
    bool SaveRulesUnder(const QString& password);
    void RunMaintenance(const std::function<void(const TCalendarProgress&)>& step);
    QString FFolder;
    QString FPassword;
    std::unique_ptr<ICalendarStore> FStore;
    notebook::IPrompter& FPrompter;
    const IClock& FClock;
};

}  // namespace organizer
