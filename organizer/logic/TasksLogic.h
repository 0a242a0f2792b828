#pragma once
// The Tasks & Timers module without its window: the list of tasks and timers,
// the tasks file (encrypted under the module password, in the record layout of
// TasksRecords.h), unlocking the module, sorting, the grid and details texts and
// the password change. The window (organizer/TasksWindow.h) owns one TTasksLogic.
//
// A tasks file that exists but does not decrypt or parse is never taken for an
// empty list: loadrecords refuses it, warns and leaves the list and the file as
// they are, and the opener then opens nothing, so nothing is ever saved or
// shredded over it. Texts from tasks reach the details HTML escaped.

#include <QString>
#include <QStringList>

#include <vector>

#include "organizer/logic/Clock.h"
#include "organizer/logic/HtmlEscape.h"
#include "platform/rtl/DateUtils.h"

namespace notebook {
class IPrompter;
}

namespace organizer {

class IOrganizerHost;

// The tasks file's fixed name in the tasks folder: part of the on-disk format.
inline constexpr const char* kTasksFileName = "tasks_Q7vN2hLx0cRbK9fTwP";

// One task or timer.
struct TMyTareas {
    QString title;
    QString memo;
    QString repite = QStringLiteral("       ");  // Sunday first, "1" or a blank
    rtl::TDateTime fecha = 0;     // task: start; timer: the moment it runs out
    rtl::TDateTime fechafin = 0;  // task: due; timer: 0
    bool alashow = false;
    int alatime = 0;  // minutes before the start
    int timer = 0;    // 0 task, 1 timer, 2 repeating timer
    int lapso = 0;    // timer minutes; never stored
};

// The length of the last timer made in this run (10 at start).
extern int LastTimerMinutes;

bool RepiteIsBlank(const QString& repite);

// The message of both the task and the timer dialog for a blank subject.
inline constexpr const char* kBlankSubject = "The Subject cannot be blank!";
// OK of the task and timer dialogs: a subject that is blank once trimmed (as
// it is stored) is refused with kBlankSubject (information) and the dialog
// stays open; true when the dialog may close.
bool CheckSubject(const QString& subject, notebook::IPrompter& prompter);
// The date-time's whole minute (seconds dropped), the unit alarms compare in.
long long MinuteNumber(rtl::TDateTime value);

// The check-file steps of opening. TryTasksPassword: the check file opens with
// the built-in pass phrase or an entered password (password set). UnlockTasks
// runs the whole flow (asking, first-use choice, writing the check file, adding
// the password to the entered ones); false ends the opening without a message.
bool TryTasksPassword(const QString& folder, QString& password);
bool UnlockTasks(const QString& folder, IOrganizerHost& host, QString& password);

class TTasksLogic {
public:
    // folder: the tasks folder with a trailing "/"; password: the module's.
    TTasksLogic(QString folder, QString password, notebook::IPrompter& prompter);

    static QString FileName(const QString& folder);
    QString FileName() const { return FileName(FFolder); }
    const QString& Password() const { return FPassword; }

    std::vector<TMyTareas> tareas;
    bool changed = false;

    // Reads the tasks file when it exists. False (with a warning; list and file
    // untouched) when it exists but cannot be read, decrypted or parsed.
    bool loadrecords();
    // Writes the tasks (never the timers) or, with none, shreds the file. False
    // with a warning when encryption or writing failed (changed stays set).
    bool saverecords();

    // Selection sort by fecha with a strict "<": not stable on purpose (5, 5, 3
    // becomes 3, second 5, first 5).
    void sortTareas();
    void swaptareas(int a, int b);
    static void copytarea(const TMyTareas& source, TMyTareas& target);
    // Out-of-range indexes are ignored.
    void deletetask(int index);
    // Removes these entries (any order, duplicates allowed).
    void DeleteEntries(std::vector<int> indexes);
    void Append(const TMyTareas& entry);
    void Replace(int index, const TMyTareas& entry);
    void DeleteAll();

    // Minutes shown by a timer's countdown: whole minutes between now (seconds
    // dropped) and fecha, without sign, at most lapso.
    static int Countdown(const TMyTareas& entry, rtl::TDateTime now);
    static QString CountdownText(const TMyTareas& entry, rtl::TDateTime now);
    // Short date + " hh:mm".
    static QString DateTimeText(rtl::TDateTime value);
    // The three grid cells of an entry.
    static QStringList GridRow(const TMyTareas& entry, rtl::TDateTime now);
    // The details page of an entry (ends with "</table", as the viewer always had it).
    static QString DetailsHtml(const TMyTareas& entry, rtl::TDateTime now);

    // The New Task dialog's proposal.
    static TMyTareas NewTaskDefaults(rtl::TDateTime now);
    // A timer of minutes from now: today + hh:mm + minutes, one more when the
    // seconds are above 30. Sets LastTimerMinutes.
    static TMyTareas MakeTimer(const QString& title, const QString& memo, int minutes, bool repeat,
                               rtl::TDateTime now);

    // The toolbar's Change Password: rewrites the check file and the tasks file
    // under the chosen password. False when cancelled or failed (warned).
    bool ChangePassword(IOrganizerHost& host);

private:
    QString FFolder;
    QString FPassword;
    notebook::IPrompter& FPrompter;
};

}  // namespace organizer
