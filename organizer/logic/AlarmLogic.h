#pragma once
// The alarm window's decisions without the window: the main window's
// task-alarm scan (run every 30 s on the injected clock's time), the HTML
// history, the links in it, the pictures it may show and the choice of sound.
//
// Moments are compared as whole minutes, never as doubles. Task titles and
// memos enter the history escaped. The history's viewer may load only the four
// pictures named here; everything else it asks for is refused.

#include <QString>
#include <QStringList>

#include <vector>

#include "organizer/logic/TasksLogic.h"
#include "platform/rtl/DateUtils.h"

namespace notebook {
struct TPreferences;
}

namespace organizer {

// One alarm to hand to the window.
struct TAlarmNotice {
    int Hour = 0;
    int Minute = 0;
    int TaskNumber = 0;
    bool RepeatingTimer = false;
    QString Text;
};

struct TTaskAlarmScan {
    std::vector<TAlarmNotice> Notices;  // in scan order: last entry first
    bool AnyTimer = false;               // a timer with its alarm on: refresh the countdowns
};

// One tick: every entry with alashow, last to first. A weekly task counts only
// on its weekdays and until fechafin, at today + time of fecha - |alatime|;
// others at fecha - |alatime|. Each key (minute + text) is shown once per run
// (keys is never cleared). A repeating timer that alarms is re-armed to
// now + lapso.
TTaskAlarmScan ScanTaskAlarms(std::vector<TMyTareas>& tareas, rtl::TDateTime now, QStringList& keys);

// The history the alarm window shows.
class TAlarmHistory {
public:
    static constexpr int kTask = 1;
    static constexpr int kCalendar = 2;

    QString Caption = QStringLiteral("Calendar Alarms");
    QString source;

    // Adds one message; a title other than the caption starts a new history
    // (true then). text is HTML made by the alarm sources.
    bool nueva(int h, int m, int kind, bool repeatingTimer, const QString& title, const QString& text,
               rtl::TDateTime today);
    void Clear() { source.clear(); }
};

// A link of the history: "C..." the calendar's day view of today, "T<n>" task n.
struct TAlarmLink {
    enum TKind { None, Calendar, Task } Kind = None;
    int Index = -1;
};
TAlarmLink ParseAlarmLink(const QString& target);

// 'C', 'R', 'T' or 'X' for the four pictures of the history ("C.bmp" ..), 0 for
// any other name (file:, http:, other paths are never served).
char AlarmPictureOf(const QString& name);

// The sound file an alarm plays: the user's file when the built-in sound is not
// chosen and that file exists; empty for the built-in sound.
QString ChooseAlarmSoundFile(const notebook::TPreferences& prefs);

}  // namespace organizer
